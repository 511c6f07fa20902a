#include "platform/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quill {

InstallLock::InstallLock(int folder, const std::string& name, const std::string& shownAs) {
  for (int attempt = 0; attempt < 3 && !fd_; ++attempt) {
    fd_.reset(::openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd_ && errno == ELOOP) ::unlinkat(folder, name.c_str(), 0);
  }
  if (!fd_) throw std::system_error(errno, std::generic_category(), "cannot open the lock file " + shownAs);
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot lock " + shownAs);
  }
}

}  // namespace quill
