#pragma once

#include <filesystem>

#include "platform/install_lock.h"

namespace quill {

// Holds the store's lock (".lock" in the store folder, made with the folder when
// missing) for as long as it lives: a publish, prune or upload started meanwhile on
// the same store waits, so none of them sees another's half-done work.
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& store);

 private:
  InstallLock lock_;
};

}  // namespace quill
