#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quill {

// A byte count shared by the transfers of one run, added to as bytes cross.
// Threads: any, at once.
class Counter {
 public:
  void add(std::int64_t amount) { v_.fetch_add(amount, std::memory_order_relaxed); }
  std::int64_t value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> v_{0};
};

// The longest of the waits the transfers of one run report.
// Threads: any, at once.
class LongestWait {
 public:
  explicit LongestWait(std::chrono::microseconds from = {}) : v_(from.count()) {}
  void offer(std::chrono::microseconds wait) {
    std::int64_t longest = v_.load(std::memory_order_relaxed);
    while (wait.count() > longest && !v_.compare_exchange_weak(longest, wait.count(), std::memory_order_relaxed)) {
    }
  }
  std::chrono::microseconds value() const { return std::chrono::microseconds(v_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<std::int64_t> v_;
};

}  // namespace quill
