#pragma once

#include <cstdint>
#include <mutex>

namespace quill {

// A byte count shared by the transfers of one run.
class Counter {
 public:
  void add(std::int64_t amount) {
    std::lock_guard lock(mutex_);
    v_ += amount;
  }
  std::int64_t value() const {
    std::lock_guard lock(mutex_);
    return v_;
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t v_ = 0;
};

}  // namespace quill
