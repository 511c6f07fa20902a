#pragma once

#include <atomic>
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

}  // namespace quill
