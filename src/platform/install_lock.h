#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace quill {

// Holds an exclusive advisory lock on a file for as long as it lives; a second
// holder waits. The system drops the lock when its process ends, however it ends,
// so a killed launcher never leaves a lock behind.
class InstallLock {
 public:
  // Waits for the lock on the file `name` in an open folder. A link there is replaced
  // by a file of our own, never followed. A lock that cannot be taken throws
  // std::system_error naming `shownAs`: no run works unlocked.
  InstallLock(int folder, const std::string& name, const std::string& shownAs);

 private:
  UniqueFd fd_;
};

}  // namespace quill
