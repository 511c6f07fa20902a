#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>
#include <vector>

namespace quill {

// Hands out the indexes of a list of pieces to the connections that fetch them: each
// once, in the order given (all of them in turn, by default), except that a piece given
// back (a connection could not start it) or added (a carrier did not deliver it) is
// handed out before the rest. Safe on several threads.
class UnitQueue {
 public:
  explicit UnitQueue(std::size_t count) : order_(count) { std::iota(order_.begin(), order_.end(), std::size_t{0}); }
  explicit UnitQueue(std::vector<std::size_t> order) : order_(std::move(order)) {}

  std::optional<std::size_t> next() {
    std::lock_guard lock(mutex_);
    std::size_t index = 0;
    if (!givenBack_.empty()) {
      index = givenBack_.front();
      givenBack_.pop_front();
    } else if (next_ < order_.size()) {
      index = order_[next_++];
    } else {
      return std::nullopt;
    }
    ++out_;
    return index;
  }
  // A piece handed out that its connection could not start: for another, or later.
  void giveBack(std::size_t index) {
    std::lock_guard lock(mutex_);
    givenBack_.push_back(index);
    --out_;
  }
  // A piece not in the order, to fetch after all: added while the piece that carried it
  // is still out, so the queue is never seen done in between.
  void add(std::size_t index) {
    std::lock_guard lock(mutex_);
    givenBack_.push_back(index);
  }
  // A piece handed out is fetched.
  void done() {
    std::lock_guard lock(mutex_);
    --out_;
  }
  // Nothing left to hand out, and nothing handed out that may still come back.
  bool allDone() const {
    std::lock_guard lock(mutex_);
    return next_ >= order_.size() && givenBack_.empty() && out_ == 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::size_t> order_;
  std::size_t next_ = 0;
  std::size_t out_ = 0;
  std::deque<std::size_t> givenBack_;
};

}  // namespace quill
