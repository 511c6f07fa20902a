#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quill {

// Bytes that attempts share for a limited use (bodies in flight, decoders): at most
// `most` holders within `bytes` between them, and one holder always, however large, so
// that nothing ever waits for room that cannot come.
// Promises: `tryTake` never waits; `take` waits until the cost fits, which is safe only
// where every holder gives its room back without waiting on the waiter.
// Errors: none. Threads: any, at once.
class SharedBudget {
 public:
  SharedBudget(std::int64_t bytes, int most) : bytes_(bytes), most_(most) {}

  // Takes `cost` when it fits now.
  bool tryTake(std::int64_t cost);
  // Takes `cost`, waiting until it fits.
  void take(std::int64_t cost);
  void giveBack(std::int64_t cost);

  // Room taken, waiting for it first, for as long as this lives.
  class Taken {
   public:
    Taken(SharedBudget& budget, std::int64_t cost) : budget_(budget), cost_(cost) { budget_.take(cost_); }
    ~Taken() { budget_.giveBack(cost_); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

   private:
    SharedBudget& budget_;
    const std::int64_t cost_;
  };

 private:
  bool fits(std::int64_t cost) const { return holders_ == 0 || (holders_ < most_ && held_ + cost <= bytes_); }

  const std::int64_t bytes_;
  const int most_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable freed_;
  int holders_ = 0;
  std::int64_t held_ = 0;
};

}  // namespace quill
