#pragma once

#include <filesystem>

#include "platform/unique_fd.h"

namespace quill {

// Holds an exclusive advisory lock on a file for as long as it lives; a second
// holder waits. The system drops the lock when its process ends, however it ends,
// so a killed launcher never leaves a lock behind.
class InstallLock {
 public:
  // Waits for the lock. When the lock file cannot be opened, goes on without it: the
  // steps that follow will report what is wrong with the folder.
  explicit InstallLock(const std::filesystem::path& lockFile);

 private:
  UniqueFd fd_;
};

}  // namespace quill
