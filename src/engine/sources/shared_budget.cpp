/*
 * Keeps the count of holders and their bytes under one mutex, and has waiters test `fits` again
 * whenever room comes back.
 */
#include "engine/sources/shared_budget.h"

namespace quill {

bool SharedBudget::tryTake(std::int64_t cost) {
  const std::lock_guard lock(mutex_);
  if (!fits(cost)) return false;
  ++holders_;
  held_ += cost;
  return true;
}

void SharedBudget::take(std::int64_t cost) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return fits(cost); });
  ++holders_;
  held_ += cost;
}

void SharedBudget::giveBack(std::int64_t cost) {
  {
    const std::lock_guard lock(mutex_);
    --holders_;
    held_ -= cost;
  }
  // All are woken, since waiting costs differ and the room may suit several.
  freed_.notify_all();
}

}  // namespace quill
