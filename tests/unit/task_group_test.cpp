/*
 * Drives a TaskGroup with real threads to fix how lanes run tasks, what a failure or an outside
 * stop does to them, and which failure wait() reports. Tests that run tasks add lanes, fill them,
 * close them and only then wait; one test feeds failures in directly. The group is declared before
 * most of the locals its tasks capture and so is destroyed after them, which is why wait() must
 * have ended the tasks before a test returns.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "engine/core/launcher_error.h"
#include "platform/cancelled.h"
#include "platform/task_group.h"

namespace quill {
namespace {

// The error keeps the type it is passed with, so a rule can still tell a system_error from a
// Cancelled.
std::exception_ptr thrown(const auto& error) { return std::make_exception_ptr(error); }

// The message of what wait() throws, or "" when it throws nothing.
std::string outcomeOf(TaskGroup& group) {
  try {
    group.wait();
  } catch (const std::exception& error) {
    // The message is copied into the returned string before the exception goes away.
    return error.what();
  }
  return "";
}

TEST(TaskGroup, ALaneRunsItsTasksInOrderOnItsOwnThreadsAtMost) {
  TaskGroup group;
  std::atomic<int> running = 0, most = 0;
  std::mutex mutex;
  std::vector<int> started;
  std::atomic<int> ended = 0;
  // Two threads at most, and a callback that is to run once for the lane, not once for each task.
  const std::size_t lane = group.addLane(2, [&] { ++ended; });
  for (int i = 0; i < 8; ++i) {
    group.add(lane, [&, i](std::stop_token) {
      {
        std::lock_guard lock(mutex);
        started.push_back(i);
      }
      most = std::max(most.load(), ++running);
      // Keeps a task running long enough for a second to overlap it; otherwise one thread might
      // empty the lane alone and "most" would stay at 1.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
    });
  }
  group.close(lane);
  EXPECT_EQ(outcomeOf(group), "");
  EXPECT_EQ(most.load(), 2);
  EXPECT_THAT(started, ::testing::UnorderedElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
  // Two threads race to record their start, so 0 and 1 may come in either order. Among the
  // distinct numbers 0 to 7 only that pair adds up to 1.
  EXPECT_EQ(started.front() + started[1], 1) << "the first two start first";
  EXPECT_EQ(ended.load(), 1);
}

TEST(TaskGroup, TheFirstFailureStopsEveryLaneAndDropsWhatIsLeft) {
  TaskGroup group;
  std::atomic<int> ran = 0;
  std::atomic<bool> sawStop = false;
  // With separate lanes the blocked task cannot hold up the one that fails.
  const std::size_t waiting = group.addLane(1);
  const std::size_t failing = group.addLane(1);
  // The failure comes once the waiting task runs: a task not yet started is dropped
  // instead, and would see no stop.
  std::latch waitingStarted(1);
  // Waits until the group stops, as a rebuild waiting for a chunk does.
  group.add(waiting, [&](std::stop_token stop) {
    waitingStarted.count_down();
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // The condition is never true, so the wait ends only through the stop token.
    never.wait(lock, stop, [] { return false; });
    sawStop = stop.stop_requested();
  });
  group.add(failing, [&](std::stop_token) {
    waitingStarted.wait();
    throw std::runtime_error("HTTP 404");
  });
  // These queue behind the throwing task on a lane with one thread, so none can start before the
  // failure.
  for (int i = 0; i < 5; ++i) group.add(failing, [&](std::stop_token) { ++ran; });
  group.close(waiting);
  group.close(failing);
  EXPECT_EQ(outcomeOf(group), "HTTP 404");
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(ran.load(), 0);
}

TEST(TaskGroup, TheFailureThatExplainsTheOthersIsReported) {
  const auto readError = thrown(std::system_error(ENOENT, std::generic_category(), "cannot open chunk"));
  const auto refused = thrown(LauncherError("HTTP 404"));
  const auto fullDisk = thrown(std::system_error(ENOSPC, std::generic_category(), "cannot write"));
  const auto cancelled = thrown(Cancelled());
#ifdef EDQUOT
  const auto fullQuota = thrown(std::system_error(EDQUOT, std::generic_category(), "cannot write"));
#endif
  struct Case {
    const char* name;
    TaskGroup::Decisive decisive;  // the engine's rule, or none as the publisher has
    std::vector<std::exception_ptr> inOrder;
    std::string reported;
  };
  // A decisive failure wins over earlier ordinary ones, and the first wins among equals. A
  // cancellation is reported only when there is nothing else.
  const std::vector<Case> cases = {
      {"the first of equals",
       isNoSpace,
       {readError, thrown(std::runtime_error("HTTP 500"))},
       "cannot open chunk: No such file or directory"},
      {"a full disk over everything",
       isNoSpace,
       {refused, fullDisk, readError},
       "cannot write: No space left on device"},
#ifdef EDQUOT  // Windows has no quota error number
      {"the first of two decisive ones",
       isNoSpace,
       {refused, fullQuota, fullDisk},
       "cannot write: Disk quota exceeded"},
#endif
      {"without a rule the first, even before a full disk", {}, {refused, fullDisk}, "HTTP 404"},
      {"a cancellation explains nothing",
       isNoSpace,
       {cancelled, readError},
       "cannot open chunk: No such file or directory"},
      {"a cancellation explains nothing, without a rule too", {}, {cancelled, refused}, "HTTP 404"},
      {"only cancelled", isNoSpace, {cancelled}, "cancelled"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    TaskGroup group({}, item.decisive);
    // Calling fail() directly, without lanes or threads, makes the order of failures certain.
    for (const auto& failure : item.inOrder) group.fail(failure);
    EXPECT_EQ(outcomeOf(group), item.reported);
  }
}

TEST(TaskGroup, AnOuterStopEndsTheGroupAsCancelled) {
  std::stop_source outer;
  TaskGroup group(outer.get_token());
  std::atomic<bool> started = false;
  const std::size_t lane = group.addLane(1);
  // Holds the lane's only thread until the stop, so the second task is still queued when it comes.
  group.add(lane, [&](std::stop_token stop) {
    started = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  group.add(lane, [](std::stop_token) { FAIL() << "ran after the stop"; });
  group.close(lane);
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Asked for only once the first task runs, so the stop meets both a running and a queued task.
  outer.request_stop();
  EXPECT_EQ(outcomeOf(group), "cancelled");
}

}  // namespace
}  // namespace quill
