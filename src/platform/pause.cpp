#include "platform/pause.h"

#include <condition_variable>
#include <mutex>

namespace quill {

bool pauseFor(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Only a stop request ends the wait early; nothing else notifies this variable. The
  // wait says only what the predicate says, so the stop is asked after it.
  woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quill
