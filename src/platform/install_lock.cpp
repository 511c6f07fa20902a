#include "platform/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quill {

InstallLock::InstallLock(int folder, const std::string& name) {
  for (int attempt = 0; attempt < 3 && !fd_; ++attempt) {
    fd_.reset(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd_ && errno == ELOOP) ::unlinkat(folder, name.c_str(), 0);
  }
  if (!fd_) return;
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      fd_.reset();
      return;
    }
  }
}

}  // namespace quill
