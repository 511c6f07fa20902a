/*
 * Runs forRangesInParallel on small counts and checks how it cuts the items into ranges, whether
 * ranges overlap in time, and what reaches the caller when some of them throw. The callbacks leave
 * their traces in counters and sets that outlive the call, and the assertions after it read them,
 * which relies on the call returning only once the ranges have ended.
 */
#include "platform/parallel_ranges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quill {
namespace {

TEST(ParallelRanges, WorksEveryItemOnceInRangesOfTheSize) {
  struct Case {
    std::size_t count, threads, rangeSize;
  };
  // Among the cases are no items at all, one range shorter than the size, a single thread, and
  // more threads than ranges: 5 items in twos make three ranges for 16 threads.
  for (const Case& c :
       {Case{0, 4, 8}, Case{1, 4, 8}, Case{100, 1, 7}, Case{100, 4, 7}, Case{1000, 8, 1}, Case{5, 16, 2}}) {
    SCOPED_TRACE(std::to_string(c.count) + " items, " + std::to_string(c.threads) + " threads, ranges of " +
                 std::to_string(c.rangeSize));
    std::vector<std::atomic<int>> worked(c.count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    forRangesInParallel(c.count, c.threads, c.rangeSize, [&](std::size_t first, std::size_t last) {
      EXPECT_EQ(first % c.rangeSize, 0u);
      EXPECT_LE(last - first, c.rangeSize);
      // Only the last range may be short: 100 items in sevens give fourteen full ranges and a last
      // one from 98 to 100.
      EXPECT_TRUE(last - first == c.rangeSize || last == c.count);
      for (std::size_t i = first; i < last; ++i) ++worked[i];
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(worked[i], 1) << "item " << i;
    EXPECT_LE(threads.size(), std::max<std::size_t>(c.threads, 1));
  }
}

// The ranges run at once: two that each wait for the other finish.
TEST(ParallelRanges, RunsRangesOnSeveralThreadsAtOnce) {
  std::atomic<int> arrived{0};
  std::atomic<bool> met{true};
  forRangesInParallel(2, 2, 1, [&](std::size_t, std::size_t) {
    ++arrived;
    // Run one after the other, the first range would wait for ever; the deadline turns that hang
    // into a failed expectation.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (arrived < 2) met = false;
  });
  EXPECT_TRUE(met) << "one range waited for the other in vain";
}

// Whatever order they fail in, the earliest range's failure is the one thrown, and
// every other range has run.
TEST(ParallelRanges, ThrowsTheEarliestFailureOnceEveryRangeHasRun) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{6}}) {
    std::vector<std::atomic<int>> worked(60);
    try {
      forRangesInParallel(60, threads, 5, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
          if (i == 47 || i == 13 || i == 31) throw std::runtime_error("item " + std::to_string(i));
          ++worked[i];
        }
      });
      FAIL() << "nothing was thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "item 13");
    }
    // A range ends at its failure; the rest all ran.
    for (std::size_t i = 0; i < 60; ++i) {
      // Item 13 throws in the range 10 to 15, so 13 and 14 stay at 0 while 10 to 12 were counted.
      const bool lost = (i >= 13 && i < 15) || (i >= 31 && i < 35) || (i >= 47 && i < 50);
      EXPECT_EQ(worked[i], lost ? 0 : 1) << "item " << i << " with " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace quill
