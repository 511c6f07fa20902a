#pragma once

#include <cstdint>
#include <string>

#include "platform/install_lock.h"
#include "platform/unique_fd.h"

// The steps of InstallLock that speak to the system, one form of each per system; the
// order they go in, and the holder's number, are common (install_lock.cpp). For those
// files alone. Each throws std::system_error naming `shownAs` where it says so.
namespace quill::lock_steps {

// The lock file `name` in an open folder, made where missing; a link there is replaced
// by a file of our own, never followed. Throws "cannot open the lock file <shownAs>".
UniqueFd openLockFile(int folder, const std::string& name, const std::string& shownAs);

// Whether the lock is held through `fd` now; false while another holds it. Throws
// "cannot lock <shownAs>".
bool tryLock(int fd, const std::string& shownAs);

// Returns once the lock is held through `fd`. Without a stop that can come the system
// wakes the caller; otherwise the lock is tried again every `wait.retry`, so that a stop
// ends the wait at once (Cancelled).
void waitForLock(int fd, const LockWait& wait, const std::string& shownAs);

// Whether `fd` is still the file named `name` in the folder.
bool stillNamed(int fd, int folder, const std::string& name);

// This process's number, as the system numbers it.
std::int64_t thisProcess();

}  // namespace quill::lock_steps
