#include "platform/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/cancelled.h"
#include "platform/pause.h"
#include "platform/temporary_file.h"

namespace quill {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

UniqueFd openLockFile(int folder, const std::string& name, const std::string& shownAs) {
  UniqueFd fd;
  for (int attempt = 0; attempt < 3 && !fd; ++attempt) {
    fd.reset(::openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd && errno == ELOOP) ::unlinkat(folder, name.c_str(), 0);
  }
  if (!fd) fail("cannot open the lock file " + shownAs);
  return fd;
}

// Whether the lock is held through `fd` now; false while another holds it.
bool tryLock(int fd, const std::string& shownAs) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) fail("cannot lock " + shownAs);
  }
  return true;
}

// Returns once the lock is held through `fd`. Without a stop that can come the system
// wakes us; otherwise the lock is tried again, so that a stop ends the wait at once.
void waitForLock(int fd, const LockWait& wait, const std::string& shownAs) {
  if (!wait.stop.stop_possible()) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) fail("cannot lock " + shownAs);
    }
    return;
  }
  while (!tryLock(fd, shownAs)) {
    if (!pauseFor(wait.retry, wait.stop)) throw Cancelled();
  }
}

// Whether `fd` is still the file named `name` in the folder: a holder puts a file of
// its own there, and then only that one is the lock.
bool stillNamed(int fd, int folder, const std::string& name) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The process number the holder wrote, "<number>\n" and nothing else; nothing for any
// other content (an empty file from a launcher that wrote none, say).
std::optional<std::int64_t> recordedHolder(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  char text[24];
  const ssize_t got = ::pread(fd, text, sizeof text, 0);
  if (got < 2 || got == static_cast<ssize_t>(sizeof text) || text[got - 1] != '\n') return std::nullopt;
  std::int64_t number = 0;
  const char* end = text + got - 1;
  const auto [stop, error] = std::from_chars(text, end, number);
  if (error != std::errc() || stop != end || number <= 0) return std::nullopt;
  return number;
}

// The lock taken over under a new file that names this process, locked before it takes
// the name: the file held so far is never written to, and whoever opens the name from
// now on waits for the new one.
UniqueFd holdUnderOwnFile(int folder, const std::string& name, const std::string& shownAs) {
  TemporaryFile file(folder, name + ".", ".tmp", TemporaryFile::Naming::unnamedWherePossible);
  const std::string number = std::to_string(::getpid()) + "\n";
  file.write({reinterpret_cast<const std::uint8_t*>(number.data()), number.size()});
  if (!tryLock(file.fd(), shownAs)) {
    errno = EWOULDBLOCK;
    fail("cannot lock " + shownAs);
  }
  UniqueFd held(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
  if (!held) fail("cannot lock " + shownAs);
  // Only a note for those who wait: a power cut that loses it loses nothing.
  file.commit(folder, name, TemporaryFile::Durability::cache);
  return held;
}

}  // namespace

InstallLock::InstallLock(int folder, const std::string& name, const std::string& shownAs, const LockWait& wait) {
  bool told = false;
  while (!fd_) {
    UniqueFd fd = openLockFile(folder, name, shownAs);
    if (!tryLock(fd.get(), shownAs)) {
      if (!told && wait.waiting) wait.waiting(recordedHolder(fd.get()));
      told = true;
      waitForLock(fd.get(), wait, shownAs);
    }
    if (stillNamed(fd.get(), folder, name)) fd_ = std::move(fd);
  }
  try {
    fd_ = holdUnderOwnFile(folder, name, shownAs);
  } catch (const std::system_error&) {
    // A folder we may lock but not write to (a store only read, say): the lock holds
    // all the same, without our number.
  }
}

}  // namespace quill
