#include "platform/disk_space.h"

#include <string>

#include "platform/windows/handles.h"

namespace quill {
namespace {

// The folder's path as Windows resolved it when it was opened ("\\?\C:\Games\" form,
// through whatever links led there), with a backslash at its end as the calls below ask.
std::wstring folderPath(int folder) {
  const HANDLE handle = win::handleOf(folder);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length);
  }
  if (!path.ends_with(L'\\')) path += L'\\';
  return path;
}

}  // namespace

std::optional<std::int64_t> freeBytesOn(int folder) {
  const std::wstring path = folderPath(folder);
  ULARGE_INTEGER available{};
  // The bytes free to this user: a quota counts.
  if (path.empty() || !::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  if (available.QuadPart > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(available.QuadPart);
}

std::optional<std::int64_t> blockSizeOn(int folder) {
  const std::wstring path = folderPath(folder);
  std::wstring volume(path.size() + 1, L'\0');
  if (path.empty() || !::GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return std::nullopt;
  }
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  if (!::GetDiskFreeSpaceW(volume.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) ||
      sectorsPerCluster == 0 || bytesPerSector == 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector;
}

}  // namespace quill
