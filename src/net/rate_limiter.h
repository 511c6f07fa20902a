#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace quill {

// Keeps the bytes of all the transfers that share it under one rate: each transfer asks
// before it takes bytes in and waits until they fit. Bytes are booked on one timeline,
// so parallel transfers share the rate instead of each having it; up to a tenth of a
// second's worth may come early, which keeps transfers from stalling in step.
//
// Threads: `take` may run on every transfer's thread at once (the timeline is under a
// lock, which is not held while a transfer waits).
class RateLimiter {
 public:
  explicit RateLimiter(std::int64_t bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

  // Waits until `bytes` more may pass; false when `stop` was requested meanwhile.
  bool take(std::int64_t bytes, const std::stop_token& stop);

 private:
  using Clock = std::chrono::steady_clock;
  const std::int64_t bytesPerSecond_;
  std::mutex mutex_;
  Clock::time_point booked_{};  // when the bytes booked so far have all passed
};

}  // namespace quill
