#pragma once

#include <filesystem>
#include <stdexcept>

#include "platform/install_lock.h"

namespace quill {

// Holds the store's lock (".lock" in the store folder, made with the folder when
// missing) for as long as it lives: a publish, prune or upload started meanwhile on
// the same store waits, so none of them sees another's half-done work. One that waits
// says so on standard error, once, with the holder's process number when it can be
// read ("quillmoor-publish: waiting for another run on this store (process 4242)"),
// and Ctrl-C or SIGTERM then ends the wait at once: StoreWaitInterrupted, nothing
// taken or changed.
// Errors: std::system_error when the lock cannot be taken. Threads: the caller's; the
// signals are watched on a thread of its own while it waits.
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& store);

 private:
  InstallLock lock_;
};

// The wait for the store's lock was ended by a signal; the tool ends with 128 + `signal`.
class StoreWaitInterrupted : public std::runtime_error {
 public:
  explicit StoreWaitInterrupted(int signal)
      : std::runtime_error("interrupted while waiting for the store's lock"), signal_(signal) {}
  int signal() const { return signal_; }

 private:
  int signal_;
};

}  // namespace quill
