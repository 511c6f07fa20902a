#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/update_event.h"

namespace quill {

// What the terminal mode reports after the run.
struct RunSummary {
  double seconds = 0;
  std::int64_t received = 0;
  std::int64_t manifestBytes = 0;
  // What the root keeps to after the run: a channel other than the default one, a pin.
  std::optional<std::string> channel{};
  std::optional<std::int64_t> pinnedBuild{};
};

struct RunResult {
  enum class Result { ready, offline, failed, interrupted };
  // What became of the game: not considered (failed, interrupted), none installed,
  // not started on request, started, or it would not start.
  enum class Launch { none, noApp, skipped, started, failed };

  Result result = Result::failed;
  Launch launch = Launch::none;
  std::string app;    // the game's path, when one is installed
  std::string error;  // why the game did not start
  std::int32_t exitStatus = 1;
};

// Where a transcript's lines go, one whole line (without its newline) at a time; called
// from several threads at once.
using LineSink = std::function<void(std::string_view line)>;

// How the terminal mode shows a run: the plain lines, or one JSON object per line.
// Events arrive from several threads at once.
class Transcript {
 public:
  virtual ~Transcript() = default;
  virtual void event(const UpdateEvent& event) = 0;
  virtual void summary(const RunSummary& summary) = 0;
  virtual void result(const RunResult& result) = 0;
};

std::unique_ptr<Transcript> makeTextTranscript(LineSink print);
// Progress events with byte counts also carry the download's rate and, once it is
// steady, the seconds left (DownloadRate), timed by `clock`.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
std::unique_ptr<Transcript> makeJsonTranscript(
    LineSink print, SteadyClock clock = [] { return std::chrono::steady_clock::now(); });

}  // namespace quill
