#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/unique_fd.h"

namespace quill {

// How a lock that another process holds is waited for.
struct LockWait {
  // A stop ends the wait at once: the lock is not taken and Cancelled is thrown.
  std::stop_token stop{};
  // Called once, on the waiting thread, as soon as the lock is found held by another,
  // with the holder's process number as the holder recorded it (nothing when no number
  // can be read there).
  std::function<void(std::optional<std::int64_t> holder)> waiting{};
  // How often the lock is tried again while a stop can come.
  std::chrono::milliseconds retry{100};
};

// Holds an exclusive advisory lock on a file for as long as it lives; a second
// holder waits. The system drops the lock when its process ends, however it ends,
// so a killed launcher never leaves a lock behind. The holder records its process
// number in the lock file, "<number>\n", for those who wait to say whom they wait for;
// the number is there before the lock is held under it, and a reader sees the whole
// number or none (a stale one when its holder was killed).
//
// On Windows the lock is LockFileEx's, on one byte far past the file's end: a range
// Windows locks is closed to every other handle, and so the number stays readable to
// all. Windows drops the lock of a process that ends soon after, not always at once.
class InstallLock {
 public:
  // Waits for the lock on the file `name` in an open folder, as `wait` says. A link
  // there is replaced by a file of our own, never followed. A lock that cannot be taken
  // throws std::system_error naming `shownAs`: no run works unlocked.
  InstallLock(int folder, const std::string& name, const std::string& shownAs, const LockWait& wait = {});

 private:
  UniqueFd fd_;
};

}  // namespace quill
