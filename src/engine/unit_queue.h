#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace quill {

// Hands out the indexes of a list of units to the connections that fetch them: each
// once, in order, except that a unit given back (a connection could not start it) is
// handed out again before the rest. Safe on several threads.
class UnitQueue {
 public:
  explicit UnitQueue(std::size_t count) : count_(count) {}

  std::optional<std::size_t> next() {
    std::lock_guard lock(mutex_);
    std::size_t index = next_;
    if (!givenBack_.empty()) {
      index = givenBack_.front();
      givenBack_.pop_front();
    } else if (next_ < count_) {
      ++next_;
    } else {
      return std::nullopt;
    }
    ++out_;
    return index;
  }
  // A unit handed out that its connection could not start: for another, or later.
  void giveBack(std::size_t index) {
    std::lock_guard lock(mutex_);
    givenBack_.push_back(index);
    --out_;
  }
  // A unit handed out is fetched.
  void done() {
    std::lock_guard lock(mutex_);
    --out_;
  }
  // Nothing left to hand out, and nothing handed out that may still come back.
  bool allDone() const {
    std::lock_guard lock(mutex_);
    return next_ >= count_ && givenBack_.empty() && out_ == 0;
  }

 private:
  mutable std::mutex mutex_;
  const std::size_t count_;
  std::size_t next_ = 0;
  std::size_t out_ = 0;
  std::deque<std::size_t> givenBack_;
};

}  // namespace quill
