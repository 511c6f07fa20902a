#include "platform/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace quill {

InstallLock::InstallLock(const std::filesystem::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (!fd_) return;
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      fd_.reset();
      return;
    }
  }
}

}  // namespace quill
