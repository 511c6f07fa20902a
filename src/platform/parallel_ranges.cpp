#include "platform/parallel_ranges.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace quill {

void forRangesInParallel(std::size_t count, std::size_t threads, std::size_t rangeSize,
                         const std::function<void(std::size_t first, std::size_t last)>& work) {
  rangeSize = std::max<std::size_t>(rangeSize, 1);
  const std::size_t ranges = (count + rangeSize - 1) / rangeSize;
  std::vector<std::exception_ptr> failures(ranges);  // each written by the thread of its range
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t range = next++; range < ranges; range = next++) {
      try {
        work(range * rangeSize, std::min(count, (range + 1) * rangeSize));
      } catch (...) {
        failures[range] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min(std::max<std::size_t>(threads, 1), ranges);
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        helpers.emplace_back(worker);
      } catch (const std::system_error&) {
        break;  // no more threads: fewer share the work
      }
    }
    worker();
  }  // the helpers are joined here, before their failures are read
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace quill
