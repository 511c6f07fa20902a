/*
 * Moves the running executable out of a bundle, to a name beside it, as Windows lets a running
 * program's file be renamed but not deleted. The constructor does the move, the destructor undoes
 * it unless the file is marked as kept, and removeSetAsideExecutables later deletes leftovers,
 * which it knows by the prefix and suffix used here.
 */
#include "platform/executable_aside.h"

#include <windows.h>

#include <string>
#include <system_error>

#include "platform/running_bundle.h"
#include "platform/windows/handles.h"

namespace quill {
namespace {

constexpr std::wstring_view asidePrefix = L".launcher-aside-";
constexpr std::wstring_view asideSuffix = L".exe";

// Compares text only, without touching the disk. A path outside the folder starts with "..", and
// one on another drive has no relative form and comes out empty.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

RunningExecutableAside::RunningExecutableAside(const std::filesystem::path& bundle) {
  const std::filesystem::path executable = runningExecutable();
  if (executable.empty() || !isInside(executable, bundle)) return;
  const std::wstring stem = std::wstring(asidePrefix) + std::to_wstring(::GetCurrentProcessId());
  // Process 42 tries ".launcher-aside-42.exe", then ".launcher-aside-42-1.exe" and so on up to
  // "-100"; any error other than a taken name throws at once.
  for (int attempt = 0;; ++attempt) {
    const std::wstring name = stem + (attempt == 0 ? L"" : L"-" + std::to_wstring(attempt)) + std::wstring(asideSuffix);
    const std::filesystem::path aside = bundle.parent_path() / name;
    // Without flags the move neither replaces an existing file nor falls back to copying to
    // another volume.
    if (::MoveFileExW(executable.c_str(), aside.c_str(), 0)) {
      from_ = executable;
      aside_ = aside;
      return;
    }
    const DWORD error = ::GetLastError();
    // A file of that name that an earlier process left and still runs from: the next name.
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || attempt == 100) {
      throw std::system_error(static_cast<int>(error), std::system_category(),
                              "cannot move the running launcher aside: " + win::narrow(executable.native()));
    }
  }
}

RunningExecutableAside::~RunningExecutableAside() {
  if (aside_ && !kept_) ::MoveFileExW(aside_->c_str(), from_.c_str(), 0);
}

void removeSetAsideExecutables(const std::filesystem::path& bundle) {
  if (bundle.extension() != ".app") return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(bundle.parent_path(), error)) {
    const std::wstring name = entry.path().filename().native();
    if (!name.starts_with(asidePrefix) || !name.ends_with(asideSuffix)) continue;
    std::error_code ignored;
    if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
    // A running executable cannot be deleted: that one goes at a later start.
    ::DeleteFileW(entry.path().c_str());
  }
}

}  // namespace quill
