/*
 * Checks that pauseFor tells by its result whether the whole time passed or a stop ended it, be it
 * requested before the wait or during it. The minute-long pauses must end within ten seconds,
 * which leaves slack for a busy machine yet fails when a stop goes unnoticed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/pause.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

TEST(Pause, TrueWhenTheWholeTimePassedFalseWhenAStopCutItShort) {
  const auto timed = [](const std::function<bool()>& pause, bool expected) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pause(), expected);
    return std::chrono::steady_clock::now() - started;
  };
  EXPECT_GE(timed([] { return pauseFor(30ms, {}); }, true), 30ms);

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_LT(timed([&] { return pauseFor(60s, stopped.get_token()); }, false), 10s) << "stopped before it began";

  std::stop_source later;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    later.request_stop();
  });
  EXPECT_LT(timed([&] { return pauseFor(60s, later.get_token()); }, false), 10s) << "stopped while it waited";
}

}  // namespace
}  // namespace quill
