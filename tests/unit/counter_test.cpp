/*
 * Checks that no addition is lost when eight threads share one Counter, and that its value can
 * fall below zero.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "net/counter.h"

namespace quill {
namespace {

TEST(Counter, AdditionsFromManyThreadsAllCount) {
  Counter counter;
  {
    // Leaving the inner block joins the threads, so the total is read only after all 8 × 1000
    // additions.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) counter.add(1);
      });
    }
  }
  EXPECT_EQ(counter.value(), 8000);
  counter.add(-8001);
  EXPECT_EQ(counter.value(), -1);
}

}  // namespace
}  // namespace quill
