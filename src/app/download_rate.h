#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace quill {

// How fast a download goes and how long it has left, from the byte counts of its
// progress events: the rate is averaged over the last few seconds (so that it follows a
// line that speeds up or slows down), and the time left is given only once the samples
// cover long enough for the rate to be steady. A count lower than the last one starts
// anew (another download). Not thread-safe: one caller at a time.
class DownloadRate {
 public:
  static constexpr std::chrono::seconds window{5};
  static constexpr std::chrono::seconds rateAfter{1};
  static constexpr std::chrono::seconds steadyAfter{3};

  struct Estimate {
    std::optional<std::int64_t> bytesPerSecond;
    std::optional<double> secondsLeft;
  };

  Estimate add(std::int64_t done, std::int64_t total, std::chrono::steady_clock::time_point now);

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::int64_t done;
  };
  std::deque<Sample> samples_;
};

}  // namespace quill
