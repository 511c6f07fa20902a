/*
 * Turns byte counts that several threads add into progress events. `add` sums them in an atomic,
 * then under the mutex emits an event if the interval has passed since the last; `finish` emits
 * the full total, however much was added.
 */
#include "engine/install/hash_progress.h"

#include <algorithm>

#include "platform/cancelled.h"

namespace quill {

HashProgress::HashProgress(std::int64_t total, std::chrono::milliseconds interval, const EventSink& events,
                           const Texts& texts, std::stop_token stop)
    : total_(total), interval_(interval), events_(events), texts_(texts), stop_(std::move(stop)) {
  const std::lock_guard lock(mutex_);
  show(0, false);
}

void HashProgress::add(std::int64_t bytes) {
  if (stop_.stop_requested()) throw Cancelled();
  // Threads may take the lock in another order than they added, so `added` can be below what is
  // already shown; the clamp then repeats shown_.
  const std::int64_t added = added_ += bytes;
  const std::lock_guard lock(mutex_);
  if (std::chrono::steady_clock::now() - shownAt_ < interval_) return;
  // Short of the total until the end, even when a file that grows as it is read brings more.
  show(std::clamp<std::int64_t>(added, shown_, std::max<std::int64_t>(total_ - 1, shown_)), false);
}

void HashProgress::finish() {
  const std::lock_guard lock(mutex_);
  show(total_, true);
}

void HashProgress::show(std::int64_t done, bool last) {
  shown_ = done;
  shownAt_ = std::chrono::steady_clock::now();
  UpdateEvent event;
  event.detail = texts_.verifyingFiles(done, total_);
  const double fraction = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 0.0;
  // 99,999 bytes of 100,000 give 0.999, and a total of 0 gives 0.0 until the last event.
  event.progress = last ? 1.0 : std::min(fraction, 0.999);
  event.bytesDone = done;
  event.bytesTotal = total_;
  events_.emit(event);
}

}  // namespace quill
