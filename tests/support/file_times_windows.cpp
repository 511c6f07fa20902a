// File times through the system's own calls (file_times.h).
#include <windows.h>

#include <system_error>

#include "support/file_times.h"

namespace quill::testing {
namespace {

// The file opened for its attributes alone, shared with every other opener.
HANDLE openForTimes(const std::filesystem::path& path, DWORD access) {
  // The backup-semantics flag lets CreateFileW open a folder as well as a file; without it a
  // folder's path fails.
  HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "cannot open " + path.string());
  }
  return handle;
}

}  // namespace

std::int64_t modifiedTicks(const std::filesystem::path& path) {
  HANDLE handle = openForTimes(path, FILE_READ_ATTRIBUTES);
  FILETIME written{};
  const bool read = ::GetFileTime(handle, nullptr, nullptr, &written);
  // Taken before CloseHandle, which may replace the thread's last error. It means something only
  // when the call above failed.
  const DWORD code = ::GetLastError();
  ::CloseHandle(handle);
  if (!read)
    throw std::system_error(static_cast<int>(code), std::system_category(), "cannot read the time of " + path.string());
  // FILETIME splits the 64-bit count into two 32-bit halves: high 0x019DB1DE and low 0xD53E8000
  // join to 116444736000000000, which is also ticksOf(0, 0), the start of 1970.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
}

void setModifiedTicks(const std::filesystem::path& path, std::int64_t ticks) {
  HANDLE handle = openForTimes(path, FILE_WRITE_ATTRIBUTES);
  // The reverse split: the cast to DWORD keeps the low 32 bits.
  FILETIME written{static_cast<DWORD>(static_cast<std::uint64_t>(ticks)),
                   static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  // The null creation and access times stay as they are on the file.
  const bool set = ::SetFileTime(handle, nullptr, nullptr, &written);
  const DWORD code = ::GetLastError();
  ::CloseHandle(handle);
  if (!set)
    throw std::system_error(static_cast<int>(code), std::system_category(), "cannot set the time of " + path.string());
}

}  // namespace quill::testing
