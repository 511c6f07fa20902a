/*
 * Paces transfers by booking their bytes on one shared timeline under the lock, then pausing
 * outside it until the booking is nearly due.
 */
#include "net/rate_limiter.h"

#include <algorithm>

#include "platform/pause.h"

namespace quill {

bool RateLimiter::take(std::int64_t bytes, const std::stop_token& stop) {
  constexpr auto early = std::chrono::milliseconds(100);
  Clock::time_point until;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // Time nobody used is not saved up beyond the allowance.
    const auto start = std::max(booked_, now - early);
    // At 1000 bytes a second, 500 bytes move the booking on by half a second.
    booked_ = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                          static_cast<double>(bytes) / static_cast<double>(bytesPerSecond_)));
    until = booked_ - early;
  }
  const auto wait = until - Clock::now();
  if (wait <= Clock::duration::zero()) return !stop.stop_requested();
  // The cast drops any fraction of a millisecond; the one added keeps the pause from ending early.
  return pauseFor(std::chrono::duration_cast<std::chrono::milliseconds>(wait) + std::chrono::milliseconds(1), stop);
}

}  // namespace quill
