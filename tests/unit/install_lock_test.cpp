// The lock on an install root or store, between holders of one process: each takes the
// file afresh, as another process would.
#include "platform/install_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/cancelled.h"
#include "platform/file_io.h"
#include "platform/install_lock_steps.h"
#include "platform/path_files.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Lock : public ::testing::Test {
 protected:
  std::optional<InstallLock> take(const LockWait& wait = {}) {
    return std::optional<InstallLock>(std::in_place, folder.get(), ".lock", (dir / ".lock").string(), wait);
  }
  testing::TempDir dir;
  const UniqueFd folder = openFolder(dir.path());
  const std::string ourNumber = std::to_string(lock_steps::thisProcess()) + "\n";
};

TEST_F(Lock, TheHolderNamesItselfInAFileOfItsOwnAndWritesNoFileThatWasThere) {
  // A hard link at the lock's name leads to a file the lock must not write.
  testing::writeFile(dir / "victim", std::string("keep me"));
  fs::create_hard_link(dir / "victim", dir / ".lock");
  const auto held = take();
  EXPECT_EQ(readFile(dir / "victim"), "keep me");
  EXPECT_EQ(readFile(dir / ".lock"), ourNumber);
  EXPECT_FALSE(fs::equivalent(dir / ".lock", dir / "victim"));
  // Nothing else is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(Lock, AWaiterIsToldOnceWhoHoldsItAndAStopEndsTheWaitAtOnce) {
  const auto held = take();
  std::stop_source stop;
  std::atomic<int> told = 0;
  std::promise<std::optional<std::int64_t>> holder;
  auto waiting = std::async(std::launch::async, [&] {
    take({.stop = stop.get_token(), .waiting = [&](std::optional<std::int64_t> number) {
            if (told++ == 0) holder.set_value(number);
          }});
  });
  auto named = holder.get_future();
  ASSERT_EQ(named.wait_for(1s), std::future_status::ready) << "the waiter said nothing within a second";
  EXPECT_EQ(named.get(), std::optional<std::int64_t>(lock_steps::thisProcess()));
  std::this_thread::sleep_for(300ms);  // a few tries more, still held
  const auto stopped = std::chrono::steady_clock::now();
  stop.request_stop();
  EXPECT_THROW(waiting.get(), Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 500ms);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(readFile(dir / ".lock"), ourNumber) << "the holder's file is as it wrote it";
}

TEST_F(Lock, AWaiterTakesTheLockOnceItsHolderLetsGo) {
  // Woken by the system, or trying again while a stop can come: either way the waiter
  // holds the file the name leads to now, not the one its holder replaced.
  for (const bool stoppable : {false, true}) {
    SCOPED_TRACE(stoppable ? "stoppable" : "woken");
    auto first = take();
    std::stop_source stop;
    std::atomic<bool> taken = false;
    std::thread second([&] {
      LockWait wait;
      if (stoppable) wait.stop = stop.get_token();
      const auto held = take(wait);
      taken = true;
      while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(taken);
    first.reset();
    for (int i = 0; i < 200 && !taken; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(taken);
    // A third finds it held by the second.
    std::stop_source third;
    std::atomic<bool> told = false;
    std::thread([&] {
      EXPECT_THROW(take({.stop = third.get_token(),
                         .waiting =
                             [&](std::optional<std::int64_t>) {
                               told = true;
                               third.request_stop();
                             }}),
                   Cancelled);
    }).join();
    EXPECT_TRUE(told);
    stop.request_stop();
    second.join();
  }
}

TEST_F(Lock, OnlyAWholeProcessNumberIsTakenFromTheFile) {
  struct Case {
    std::string content;
    std::optional<std::int64_t> number;
  };
  const std::vector<Case> cases{
      {"4242\n", 4242},
      {"", std::nullopt},  // written by a launcher that wrote none
      {"4242", std::nullopt},
      {"42ab\n", std::nullopt},
      {"-5\n", std::nullopt},
      {"0\n", std::nullopt},
      {"+7\n", std::nullopt},
      {"4242\n4343\n", std::nullopt},
      {std::string(30, '7') + "\n", std::nullopt},
      {"99999999999999999999\n", std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.content);
    testing::writeFile(dir / ".lock", item.content);
    // Another holder that wrote what it wrote, locking the file as the system's form does.
    const UniqueFd other = lock_steps::openLockFile(folder.get(), ".lock", "the other holder's");
    ASSERT_TRUE(lock_steps::tryLock(other.get(), "the other holder's"));
    std::stop_source stop;
    std::optional<std::optional<std::int64_t>> said;
    EXPECT_THROW(take({.stop = stop.get_token(),
                       .waiting =
                           [&](std::optional<std::int64_t> number) {
                             said = number;
                             stop.request_stop();
                           }}),
                 Cancelled);
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, item.number);
  }
}

}  // namespace
}  // namespace quill
