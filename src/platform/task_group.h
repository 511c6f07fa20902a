#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quill {

// Tasks run on threads of the group's own, in lanes: each lane has its own threads (a
// bounded number, fixed when the lane is opened) and runs its tasks in the order they
// were added, so tasks that wait on each other (a rebuild waiting for a chunk that a
// download brings) can be kept on lanes apart and never starve one another.
//
// The first failure stops the whole group: tasks not yet started are dropped and the
// running ones see the stop token they were given; so does a stop of `outer`. What
// wait() throws is the failure that explains the others:
//   1. the first that `decisive` picks out (the engine's: a full disk, which nothing
//      that runs after it can get past);
//   2. else the first failure but Cancelled (a task that saw the stop explains nothing);
//   3. else Cancelled: the group was only stopped before its tasks had all run.
//
// Threads: add, close, fail and requestStop may be called from any thread, tasks
// included; addLane and wait from the thread that made the group. Tasks get the
// group's stop token; `decisive` is asked on the thread of the failure.
class TaskGroup {
 public:
  using Task = std::function<void(std::stop_token stop)>;
  using Decisive = std::function<bool(const std::exception& failure)>;

  // Without `decisive`, no failure outranks an earlier one.
  explicit TaskGroup(std::stop_token outer = {}, Decisive decisive = {});
  // Stops the group and waits for its threads: a task never outlives its group.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Opens a lane of `threads` threads (at least one); `ended`, when given, is called on
  // the last of them as it ends: the lane was closed and ran out of tasks, or the group
  // stopped.
  std::size_t addLane(std::size_t threads, std::function<void()> ended = {});
  void add(std::size_t lane, Task task);
  // No more tasks for the lane: its threads end once its tasks have run.
  void close(std::size_t lane);
  // A failure found outside the tasks, ranked with theirs; it stops the group.
  void fail(std::exception_ptr failure);
  void requestStop();
  bool stopped() const { return stop_.stop_requested(); }

  // Waits for every lane's threads (each lane closed, or the group stopped), then
  // throws the failure that explains the others, if any.
  void wait();

 private:
  struct Lane {
    std::deque<Task> tasks;
    bool closed = false;
    std::size_t running = 0;  // threads not yet ended
    std::function<void()> ended;
  };

  void work(std::size_t lane);
  void joinAll();
  int rankOf(const std::exception_ptr& failure) const;

  const Decisive decisive_;
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Lane> lanes_;  // a deque: lanes keep their places as more are opened
  std::exception_ptr failure_;
  int failureRank_ = 0;
  bool dropped_ = false;  // tasks were left unrun when the group stopped
  // After what its callback uses: it may run at once.
  std::stop_callback<std::function<void()>> outerStop_;
  // Last: joined first, while the members above still stand.
  std::vector<std::jthread> threads_;
};

}  // namespace quill
