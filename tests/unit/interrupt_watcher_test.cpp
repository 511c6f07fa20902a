/*
 * Raises real signals in the test process and checks that the first reaches the watcher's
 * callback, that a second ends the process with 128 plus its number, and that SIGINT has its
 * default action once the watcher is gone.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "platform/interrupt_watcher.h"

namespace quill {
namespace {

TEST(InterruptWatcher, TheFirstSignalIsReportedOnItsOwnThread) {
  for (const int signal : {SIGINT, SIGTERM}) {
    // Declared before the watcher, whose callback refers to it, so that it is destroyed after it.
    std::promise<int> reported;
    const InterruptWatcher watcher([&](int number) { reported.set_value(number); });
    ::raise(signal);
    auto result = reported.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), signal);
  }
}

TEST(InterruptWatcher, ASecondSignalEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto interruptTwice = [](int first, int second) {
    // The first is only reported; the run it would cancel takes its time.
    const InterruptWatcher watcher([](int) {});
    ::raise(first);
    ::raise(second);
    std::this_thread::sleep_for(std::chrono::seconds(30));
  };
  EXPECT_EXIT(interruptTwice(SIGINT, SIGINT), ::testing::ExitedWithCode(130), "");
  // The second signal sets the code: 128 + 15 for SIGTERM, though SIGINT came first.
  EXPECT_EXIT(interruptTwice(SIGINT, SIGTERM), ::testing::ExitedWithCode(143), "");
}

TEST(InterruptWatcher, GoneItLeavesTheSignalsAsTheyWere) {
  {
    const InterruptWatcher watcher([](int) {});
  }
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace quill
