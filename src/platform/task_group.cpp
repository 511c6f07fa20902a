/*
 * Runs queued tasks on threads that belong to lanes and share one mutex, one condition variable
 * and one stop source. A worker sleeps in work() until its lane has a task, its lane is closed or
 * the group stops. An exception from a task goes to fail(), which keeps the highest-ranked failure
 * and stops the group. wait() joins the threads before it reports, so an open lane holds it until
 * that lane is closed or the group stops.
 */
#include "platform/task_group.h"

#include <algorithm>
#include <utility>

#include "platform/cancelled.h"

namespace quill {

TaskGroup::TaskGroup(std::stop_token outer, Decisive decisive)
    : decisive_(std::move(decisive)), outerStop_(outer, std::function<void()>([this] { requestStop(); })) {}

TaskGroup::~TaskGroup() {
  requestStop();
  joinAll();
}

std::size_t TaskGroup::addLane(std::size_t threads, std::function<void()> ended) {
  std::size_t lane = 0;
  {
    std::lock_guard lock(mutex_);
    lane = lanes_.size();
    lanes_.push_back(Lane{{}, false, std::max<std::size_t>(threads, 1), std::move(ended)});
  }
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    try {
      threads_.emplace_back([this, lane] { work(lane); });
    } catch (...) {
      // The threads that did start end with the group; this lane counts only them.
      std::lock_guard lock(mutex_);
      lanes_[lane].running = i;
      if (i == 0) lanes_[lane].closed = true;
      throw;
    }
  }
  return lane;
}

void TaskGroup::add(std::size_t lane, Task task) {
  {
    std::lock_guard lock(mutex_);
    lanes_[lane].tasks.push_back(std::move(task));
  }
  wake_.notify_all();
}

void TaskGroup::close(std::size_t lane) {
  {
    std::lock_guard lock(mutex_);
    lanes_[lane].closed = true;
  }
  wake_.notify_all();
}

void TaskGroup::fail(std::exception_ptr failure) {
  const int rank = rankOf(failure);
  {
    std::lock_guard lock(mutex_);
    // Strictly greater, so the earliest of equal rank stays: ranks arriving as 0, 1, 1, 2 keep the
    // 0, then the first 1, then the 2.
    if (!failure_ || rank > failureRank_) {
      failure_ = std::move(failure);
      failureRank_ = rank;
    }
  }
  requestStop();
}

void TaskGroup::requestStop() {
  {
    // Under the lock, so that a thread about to wait cannot miss it.
    std::lock_guard lock(mutex_);
    stop_.request_stop();
  }
  wake_.notify_all();
}

void TaskGroup::wait() {
  joinAll();
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
  if (dropped_) throw Cancelled();
}

void TaskGroup::work(std::size_t lane) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      Lane& mine = lanes_[lane];
      wake_.wait(lock, [&] { return stop_.stop_requested() || !mine.tasks.empty() || mine.closed; });
      if (stop_.stop_requested() || mine.tasks.empty()) {
        // A stop also counts as dropping work when the queue is empty but the lane is still open,
        // as more could have come. A lane closed and drained leaves the flag alone.
        dropped_ = dropped_ || !mine.tasks.empty() || !mine.closed;
        mine.tasks.clear();
        const bool last = --mine.running == 0;
        const std::function<void()> ended = last ? mine.ended : nullptr;
        // Unlocked first, so that the callback can add to or close another lane without
        // deadlocking on mutex_.
        lock.unlock();
        if (ended) ended();
        return;
      }
      task = std::move(mine.tasks.front());
      mine.tasks.pop_front();
    }
    try {
      task(stop_.get_token());
    } catch (...) {
      fail(std::current_exception());
    }
  }
}

// Higher explains more: see the header.
int TaskGroup::rankOf(const std::exception_ptr& failure) const {
  try {
    std::rethrow_exception(failure);
  } catch (const Cancelled&) {
    return 0;
  } catch (const std::exception& error) {
    return decisive_ && decisive_(error) ? 2 : 1;
  } catch (...) {
    return 1;
  }
}

void TaskGroup::joinAll() {
  for (std::jthread& thread : threads_) {
    // A thread cannot join itself, and those that wait() joined are skipped when the destructor
    // comes here again.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
}

}  // namespace quill
