#pragma once

#include <cstddef>
#include <functional>

namespace quill {

// Work on many independent items at once: `work(first, last)` is called for consecutive
// ranges of at most `rangeSize` items that together cover [0, count), each range once,
// on up to `threads` threads (the calling thread among them, the others its own), and
// the call returns once every range has run. Ranges are handed out in order as threads
// come free, so items of one range are worked together (a folder opened once for its
// files) and slow items do not hold the others up.
//
// Errors: a range that throws ends there, and every other range still runs; then the
// failure of the earliest range that failed is rethrown: the one a loop over the items
// in order would have stopped at first. Without threads of its own (none can be
// started, or `threads` is 1) the ranges run in order on the calling thread.
// Threads: `work` is called on several threads at once; it must not wait for another
// range.
void forRangesInParallel(std::size_t count, std::size_t threads, std::size_t rangeSize,
                         const std::function<void(std::size_t first, std::size_t last)>& work);

}  // namespace quill
