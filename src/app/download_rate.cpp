#include "app/download_rate.h"

#include <cmath>

namespace quill {

DownloadRate::Estimate DownloadRate::add(std::int64_t done, std::int64_t total,
                                         std::chrono::steady_clock::time_point now) {
  if (!samples_.empty() && done < samples_.back().done) samples_.clear();
  samples_.push_back({now, done});
  // The oldest sample kept is the last one from before the window: the average then
  // spans the whole window even when events are far apart.
  while (samples_.size() >= 2 && samples_[1].at <= now - window) samples_.pop_front();

  Estimate estimate;
  const std::chrono::duration<double> span = now - samples_.front().at;
  if (span < rateAfter) return estimate;
  const double rate = static_cast<double>(done - samples_.front().done) / span.count();
  estimate.bytesPerSecond = std::llround(rate);
  if (span >= steadyAfter && rate > 0 && total >= done) {
    // Tenths of a second are all a reader needs.
    estimate.secondsLeft = std::round(static_cast<double>(total - done) / rate * 10) / 10;
  }
  return estimate;
}

}  // namespace quill
