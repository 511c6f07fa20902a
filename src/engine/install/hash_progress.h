#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "engine/core/event_sink.h"
#include "texts/texts.h"

namespace quill {

// How far a verifying check has read the installed game: events with the detail line
// ("Checking files: 12.0 MB of 120.0 MB"), the bar and the byte counts, the first one
// as it is made, then at most once an `interval` as bytes are added, and the last one,
// all bytes, at `finish`. No log line: the transcript's lines stay the check's own.
//
// Promises: the bytes shown never go back and never pass the total; the fraction is
// 1.0 only at `finish`. Threads: `add` from any thread at once (the check's own and its
// reads of chunked files); an event goes out from the thread that adds, one at a time.
class HashProgress {
 public:
  HashProgress(std::int64_t total, std::chrono::milliseconds interval, const EventSink& events, const Texts& texts,
               std::stop_token stop = {});

  // `bytes` more are read, or need no read (a file missing or of another size). Throws
  // Cancelled once `stop` is requested, to end the reads.
  void add(std::int64_t bytes);
  void finish();

 private:
  // Under `mutex_`.
  void show(std::int64_t done, bool last);

  const std::int64_t total_;
  const std::chrono::milliseconds interval_;
  const EventSink& events_;
  const Texts& texts_;
  const std::stop_token stop_;
  std::atomic<std::int64_t> added_{0};
  std::mutex mutex_;
  std::chrono::steady_clock::time_point shownAt_{};
  std::int64_t shown_ = 0;
};

}  // namespace quill
