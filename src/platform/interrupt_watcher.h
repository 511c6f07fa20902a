#pragma once

#include <functional>
#include <thread>

#include "platform/unique_fd.h"

namespace quill {

// While it lives, the first SIGINT or SIGTERM calls `onInterrupt` with the signal's
// number, on a thread of its own (so it may lock and print); a second one ends the
// process at once with status 128 + signal. One watcher at a time.
//
// Windows has no such signals: the console's control events (SetConsoleCtrlHandler)
// stand for them. Ctrl-C and Ctrl-Break count as SIGINT (2, so status 130), the
// console's close, a logoff and a shutdown as SIGTERM (15, status 143). The system ends
// the process as soon as the handler of a close, logoff or shutdown returns, so that one
// never returns: the run unwinds and the process ends with its own status, within the
// seconds the system gives (5 for a close). raise() does not reach the watcher. Gone, it
// leaves the events to the handlers before it (the system's ends the process).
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
