#include <gtest/gtest.h>
#include <signal.h>
#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/interrupt_watcher.h"
#include "platform/run_program.h"
#include "platform/windows/console_events.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

bool underWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Delivers an event as the system does, on a thread of its own; whether that thread's
// call has returned (a close, logoff or shutdown holds it for good: the thread is left).
std::shared_ptr<std::atomic<bool>> deliver(DWORD event) {
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([event, returned] {
    deliverConsoleEvent(event);
    *returned = true;
  }).detach();
  return returned;
}

TEST(InterruptWatcher, TheFirstEventIsReportedOnItsOwnThreadAsItsSignal) {
  const struct {
    DWORD event;
    int signal;
    bool returns;
  } cases[] = {{CTRL_C_EVENT, SIGINT, true},
               {CTRL_BREAK_EVENT, SIGINT, true},
               {CTRL_CLOSE_EVENT, SIGTERM, false},
               {CTRL_LOGOFF_EVENT, SIGTERM, false},
               {CTRL_SHUTDOWN_EVENT, SIGTERM, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    std::promise<std::pair<int, std::thread::id>> reported;
    const InterruptWatcher watcher([&](int number) { reported.set_value({number, std::this_thread::get_id()}); });
    const auto returned = deliver(c.event);
    auto result = reported.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const auto [number, thread] = result.get();
    EXPECT_EQ(number, c.signal);
    EXPECT_NE(thread, std::this_thread::get_id());
    // The system ends the process when the handler of a close returns: it must not.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(returned->load(), c.returns);
  }
}

TEST(InterruptWatcher, ASecondEventEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto interruptTwice = [](DWORD first, DWORD second) {
    const InterruptWatcher watcher([](int) {});
    deliver(first);
    std::this_thread::sleep_for(100ms);
    deliverConsoleEvent(second);
    std::this_thread::sleep_for(30s);
  };
  EXPECT_EXIT(interruptTwice(CTRL_C_EVENT, CTRL_C_EVENT), ::testing::ExitedWithCode(130), "");
  EXPECT_EXIT(interruptTwice(CTRL_C_EVENT, CTRL_CLOSE_EVENT), ::testing::ExitedWithCode(143), "");
  EXPECT_EXIT(interruptTwice(CTRL_CLOSE_EVENT, CTRL_CLOSE_EVENT), ::testing::ExitedWithCode(143), "");
}

TEST(InterruptWatcher, WithoutAWatcherNoEventIsTaken) {
  {
    const InterruptWatcher watcher([](int) {});
  }
  EXPECT_FALSE(deliverConsoleEvent(CTRL_C_EVENT));
}

// A real Ctrl-C, which the child presses on a console of its own so that nothing else gets it.
TEST(InterruptWatcher, ARealCtrlCReachesIt) {
  const int status = runAndWait(QUILL_PLATFORM_CHILD, {"interrupt"});
  if (status == 1 && underWine()) GTEST_SKIP() << "Wine delivers no Ctrl-C to a console it made without a terminal";
  EXPECT_EQ(status, SIGINT);
}

TEST(InterruptWatcher, GoneItLeavesCtrlCAsItWas) {
  if (underWine()) GTEST_SKIP() << "Wine's own Ctrl-C handler ends a process with status 0, not STATUS_CONTROL_C_EXIT";
  EXPECT_EQ(runAndWait(QUILL_PLATFORM_CHILD, {"interrupt-gone"}), 130);
}

}  // namespace
}  // namespace quill
