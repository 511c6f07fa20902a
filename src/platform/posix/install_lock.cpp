/*
 * Provides the steps for holding a lock with flock on a named file. A caller opens the file, takes
 * the lock at once or waits for it, and can then ask stillNamed whether the name still leads to
 * the locked file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/cancelled.h"
#include "platform/install_lock_steps.h"
#include "platform/pause.h"

namespace quill::lock_steps {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

UniqueFd openLockFile(int folder, const std::string& name, const std::string& shownAs) {
  UniqueFd fd;
  for (int attempt = 0; attempt < 3 && !fd; ++attempt) {
    fd.reset(::openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    // A link in the lock file's place is removed, so that the next attempt can create a real file.
    if (!fd && errno == ELOOP) ::unlinkat(folder, name.c_str(), 0);
  }
  if (!fd) fail("cannot open the lock file " + shownAs);
  return fd;
}

bool tryLock(int fd, const std::string& shownAs) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) fail("cannot lock " + shownAs);
  }
  return true;
}

void waitForLock(int fd, const LockWait& wait, const std::string& shownAs) {
  if (!wait.stop.stop_possible()) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) fail("cannot lock " + shownAs);
    }
    return;
  }
  // A blocking flock would not notice a stop request, so the lock is polled with pauses of
  // wait.retry.
  while (!tryLock(fd, shownAs)) {
    if (!pauseFor(wait.retry, wait.stop)) throw Cancelled();
  }
}

// Device and inode together identify a file. A lock on a file that was replaced under its name
// does not exclude those who open the new one.
bool stillNamed(int fd, int folder, const std::string& name) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::int64_t thisProcess() { return ::getpid(); }

}  // namespace quill::lock_steps
