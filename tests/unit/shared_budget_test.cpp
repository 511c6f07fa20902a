#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/sources/shared_budget.h"

namespace quill {
namespace {

TEST(SharedBudget, HoldersStayWithinTheirCountAndBytesAndOneAlwaysFits) {
  SharedBudget budget(100, 3);
  EXPECT_TRUE(budget.tryTake(500)) << "one holder, however large";
  EXPECT_FALSE(budget.tryTake(1));
  budget.giveBack(500);
  EXPECT_TRUE(budget.tryTake(60));
  EXPECT_FALSE(budget.tryTake(41)) << "past the bytes";
  EXPECT_TRUE(budget.tryTake(40));
  EXPECT_FALSE(budget.tryTake(1)) << "bytes full";
  budget.giveBack(40);
  EXPECT_TRUE(budget.tryTake(10));
  EXPECT_TRUE(budget.tryTake(10));
  EXPECT_FALSE(budget.tryTake(0)) << "past the count";
  budget.giveBack(10);
  budget.giveBack(10);
  budget.giveBack(60);
  EXPECT_TRUE(budget.tryTake(100)) << "all given back";
}

TEST(SharedBudget, ATakeWaitsUntilItsRoomIsGivenBack) {
  SharedBudget budget(100, 16);
  ASSERT_TRUE(budget.tryTake(80));
  std::atomic<bool> taken = false;
  std::thread waiter([&] {
    const SharedBudget::Taken room(budget, 50);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(taken) << "no room while 80 of 100 are held";
  budget.giveBack(80);
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(budget.tryTake(100)) << "the waiter gave its room back";
}

}  // namespace
}  // namespace quill
