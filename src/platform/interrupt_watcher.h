#pragma once

#include <functional>
#include <thread>

#include "platform/unique_fd.h"

namespace quill {

// While it lives, the first SIGINT or SIGTERM calls `onInterrupt` with the signal's
// number, on a thread of its own (so it may lock and print); a second one ends the
// process at once with status 128 + signal. One watcher at a time.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void(int signal)> onInterrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  std::thread thread_;
};

}  // namespace quill
