/*
 * Turns byte counts into the live progress line, and erases that line when an event names a phase.
 * An event with both a phase and counts clears first and then draws anew.
 */
#include "app/terminal_progress.h"

#include <algorithm>

namespace quill {

void TerminalProgress::event(const UpdateEvent& event) {
  if (event.phase) line_.clear();
  if (!event.bytesDone || !event.bytesTotal) return;
  // Held over both the estimate and the drawing, so lines appear in the order of their samples.
  const std::lock_guard lock(mutex_);
  const DownloadRate::Estimate estimate = rate_.add(*event.bytesDone, *event.bytesTotal, clock_());
  line_.show(text(*event.bytesDone, *event.bytesTotal, estimate));
}

std::string TerminalProgress::text(std::int64_t done, std::int64_t total,
                                   const DownloadRate::Estimate& estimate) const {
  // 50 of 119 gives 5000 / 119 = 42; a total of 0 shows 100 instead of dividing by zero.
  const std::int64_t percent = total > 0 ? std::clamp<std::int64_t>(done * 100 / total, 0, 100) : 100;
  std::string text = std::to_string(percent) + "% · " + texts_.progress(done, total);
  if (estimate.bytesPerSecond) text += " · " + texts_.perSecond(*estimate.bytesPerSecond);
  if (estimate.secondsLeft) text += " · " + texts_.timeLeft(*estimate.secondsLeft);
  return text;
}

}  // namespace quill
