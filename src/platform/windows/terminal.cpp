#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include "platform/windows/system_function.h"

namespace quill {
namespace {

HANDLE handleOf(std::FILE* stream) {
  const int fd = ::_fileno(stream);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// One object behind two handles: a pipe or file opened once and its handle duplicated,
// as "2>&1" does (Windows 10 and later can tell).
bool sameObject(HANDLE first, HANDLE second) {
  using CompareObjectHandles = BOOL(WINAPI*)(HANDLE, HANDLE);
  const auto compare =
      reinterpret_cast<CompareObjectHandles>(systemFunction(L"kernelbase.dll", "CompareObjectHandles"));
  return compare != nullptr && compare(first, second);
}

// One file on the disk opened twice.
bool sameFile(HANDLE first, HANDLE second) {
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION other{};
  return ::GetFileType(first) == FILE_TYPE_DISK && ::GetFileType(second) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(first, &one) && ::GetFileInformationByHandle(second, &other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
         one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

// A console is what a person watches; _isatty would also call the NUL device one.
bool isTerminal(std::FILE* stream) { return isConsole(handleOf(stream)); }

bool sameDestination(std::FILE* a, std::FILE* b) {
  const HANDLE first = handleOf(a);
  const HANDLE second = handleOf(b);
  if (first == INVALID_HANDLE_VALUE || second == INVALID_HANDLE_VALUE) return false;
  // A process has one console: whatever two of its console handles write shows on it.
  if (first == second || (isConsole(first) && isConsole(second))) return true;
  return sameObject(first, second) || sameFile(first, second);
}

}  // namespace quill
