#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "app/download_rate.h"
#include "engine/update_event.h"
#include "platform/live_line.h"
#include "texts/texts.h"

namespace quill {

// The terminal mode's live line: from each event that carries byte counts (a download's
// progress, a verifying run's reads), "42% · 50.0 MB of 119.0 MB · 3.2 MB/s · 0:21
// left" in the run's language, the speed and the time left once DownloadRate can tell
// them; erased when the run moves to another phase. Drawn through `line`, which keeps
// it off anything but a terminal.
// Threads: `event` from any thread at once.
class TerminalProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  TerminalProgress(
      LiveLine& line, Texts texts, Clock clock = [] { return std::chrono::steady_clock::now(); })
      : line_(line), texts_(texts), clock_(std::move(clock)) {}

  void event(const UpdateEvent& event);
  // The line for `done` of `total` bytes with what the rate tells.
  std::string text(std::int64_t done, std::int64_t total, const DownloadRate::Estimate& estimate) const;

 private:
  LiveLine& line_;
  const Texts texts_;
  const Clock clock_;
  std::mutex mutex_;
  DownloadRate rate_;
};

}  // namespace quill
