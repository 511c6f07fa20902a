#include <system_error>

#include "platform/cancelled.h"
#include "platform/install_lock_steps.h"
#include "platform/pause.h"
#include "platform/windows/beneath.h"
#include "platform/windows/handles.h"
#include "platform/windows/replace.h"

namespace quill::lock_steps {
namespace {

using win::handleOf;

// The byte locked: far past the file's end, so that its bytes (the holder's number) stay
// readable to others (a range Windows locks is closed to every other handle).
constexpr std::uint64_t lockedByte = std::uint64_t{1} << 62;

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

bool sameFile(HANDLE first, HANDLE second) {
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION other{};
  return ::GetFileInformationByHandle(first, &one) && ::GetFileInformationByHandle(second, &other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
         one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

UniqueFd openLockFile(int folder, const std::string& name, const std::string& shownAs) {
  const std::wstring wanted = win::wide(name);
  std::error_code error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    win::OwnedHandle file = win::openEntry(handleOf(folder), wanted,
                                           {GENERIC_READ | win::removeAccess, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE},
                                           error);
    if (file && !win::isLink(file.get())) return win::adopt(std::move(file), shownAs);
    if (file) {
      // A link is replaced by a file of our own, never followed.
      file.reset();
      win::removeEntry(handleOf(folder), wanted);
      error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
  }
  win::fail(error, "cannot open the lock file " + shownAs);
}

bool tryLock(int fd, const std::string& shownAs) { return lock(fd, false, shownAs); }

void waitForLock(int fd, const LockWait& wait, const std::string& shownAs) {
  if (!wait.stop.stop_possible()) {
    lock(fd, true, shownAs);  // the handle is synchronous: Windows wakes us
    return;
  }
  while (!tryLock(fd, shownAs)) {
    if (!pauseFor(wait.retry, wait.stop)) throw Cancelled();
  }
}

bool stillNamed(int fd, int folder, const std::string& name) {
  std::error_code error;
  const win::OwnedHandle named = win::openEntry(handleOf(folder), win::wide(name), {FILE_READ_ATTRIBUTES}, error);
  return named && sameFile(handleOf(fd), named.get());
}

std::int64_t thisProcess() { return ::GetCurrentProcessId(); }

}  // namespace quill::lock_steps
