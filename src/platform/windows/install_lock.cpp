#include "platform/install_lock.h"

#include <charconv>
#include <system_error>

#include "platform/cancelled.h"
#include "platform/file_io.h"
#include "platform/pause.h"
#include "platform/temporary_file.h"
#include "platform/windows/beneath.h"
#include "platform/windows/handles.h"
#include "platform/windows/replace.h"

namespace quill {
namespace {

using win::handleOf;

// The byte locked: far past the file's end, so that its bytes (the holder's number) stay
// readable to others (a range Windows locks is closed to every other handle).
constexpr std::uint64_t lockedByte = std::uint64_t{1} << 62;

UniqueFd openLockFile(int folder, const std::string& name, const std::string& shownAs) {
  const std::wstring wanted = win::wide(name);
  std::error_code error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    win::OwnedHandle lock = win::openEntry(handleOf(folder), wanted,
                                           {GENERIC_READ | win::removeAccess, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE},
                                           error);
    if (lock && !win::isLink(lock.get())) return win::adopt(std::move(lock), shownAs);
    if (lock) {
      // A link is replaced by a file of our own, never followed.
      lock.reset();
      win::removeEntry(handleOf(folder), wanted);
      error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
  }
  win::fail(error, "cannot open the lock file " + shownAs);
}

// Whether the lock is held through `fd` now; false while another holds it. Waits for it
// when asked to.
bool lock(int fd, bool wait, const std::string& shownAs) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(lockedByte);
  where.OffsetHigh = static_cast<DWORD>(lockedByte >> 32);
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(handleOf(fd), flags, 0, 1, 0, &where)) return true;
  if (!wait && ::GetLastError() == ERROR_LOCK_VIOLATION) return false;
  win::failLast("cannot lock", shownAs);
}

// Returns once the lock is held through `fd`. Without a stop that can come the system
// wakes us; otherwise the lock is tried again, so that a stop ends the wait at once.
void waitForLock(int fd, const LockWait& wait, const std::string& shownAs) {
  if (!wait.stop.stop_possible()) {
    lock(fd, true, shownAs);
    return;
  }
  while (!lock(fd, false, shownAs)) {
    if (!pauseFor(wait.retry, wait.stop)) throw Cancelled();
  }
}

bool sameFile(HANDLE first, HANDLE second) {
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION other{};
  return ::GetFileInformationByHandle(first, &one) && ::GetFileInformationByHandle(second, &other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
         one.nFileIndexLow == other.nFileIndexLow;
}

// Whether `fd` is still the file named `name` in the folder: a holder puts a file of
// its own there, and then only that one is the lock.
bool stillNamed(int fd, int folder, const std::string& name) {
  std::error_code error;
  const win::OwnedHandle named = win::openEntry(handleOf(folder), win::wide(name), {FILE_READ_ATTRIBUTES}, error);
  return named && sameFile(handleOf(fd), named.get());
}

// The process number the holder wrote, "<number>\n" and nothing else; nothing for any
// other content (an empty file from a launcher that wrote none, say).
std::optional<std::int64_t> recordedHolder(int fd) {
  char text[24];
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handleOf(fd), &size) || size.QuadPart < 2 || size.QuadPart >= std::ssize(text)) {
    return std::nullopt;
  }
  const auto got = static_cast<std::size_t>(size.QuadPart);
  try {
    readAt(fd, 0, {reinterpret_cast<std::uint8_t*>(text), got}, "the lock file");
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::int64_t number = 0;
  const char* end = text + got - 1;
  const auto [stop, failed] = std::from_chars(text, end, number);
  if (*end != '\n' || failed != std::errc() || stop != end || number <= 0) return std::nullopt;
  return number;
}

// The lock taken over under a new file that names this process, locked before it takes
// the name: the file held so far is never written to, and whoever opens the name from
// now on waits for the new one.
UniqueFd holdUnderOwnFile(int folder, const std::string& name, const std::string& shownAs) {
  TemporaryFile file(folder, name + ".", ".tmp");
  const std::string number = std::to_string(::GetCurrentProcessId()) + "\n";
  file.write({reinterpret_cast<const std::uint8_t*>(number.data()), number.size()});
  if (!lock(file.fd(), false, shownAs)) win::fail(win::errorOf(ERROR_LOCK_VIOLATION), "cannot lock " + shownAs);
  // A second handle of the same open file, which keeps its lock once the first closes.
  UniqueFd held = duplicateFd(file.fd(), shownAs);
  // Only a note for those who wait: a power cut that loses it loses nothing.
  file.commit(folder, name, TemporaryFile::Durability::cache);
  return held;
}

}  // namespace

InstallLock::InstallLock(int folder, const std::string& name, const std::string& shownAs, const LockWait& wait) {
  bool told = false;
  while (!fd_) {
    UniqueFd fd = openLockFile(folder, name, shownAs);
    if (!lock(fd.get(), false, shownAs)) {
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
