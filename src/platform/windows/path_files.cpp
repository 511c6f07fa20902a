#include "platform/path_files.h"

#include "platform/windows/beneath.h"
#include "platform/windows/handles.h"
#include "platform/windows/replace.h"

namespace quill {
namespace {

win::OwnedHandle openPath(const std::filesystem::path& path, ACCESS_MASK access, DWORD disposition, DWORD flags) {
  return win::own(::CreateFileW(win::longPath(path).c_str(), access, win::shareAll, nullptr, disposition, flags,
                                nullptr));
}

// The handle as a descriptor, or an empty one with `error` set from the last error.
UniqueFd opened(win::OwnedHandle handle, const std::filesystem::path& path, std::error_code& error) {
  if (!handle) {
    error = win::lastError();
    return {};
  }
  error.clear();
  return win::adopt(std::move(handle), path.string());
}

}  // namespace

UniqueFd openFolder(const std::filesystem::path& folder) {
  win::OwnedHandle opened = openPath(folder, win::folderAccess, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!opened) win::failLast("cannot open", folder);
  const auto status = win::describe(opened.get());
  if (!status || !status->folder())
    win::fail(std::make_error_code(std::errc::not_a_directory), "cannot open " + folder.string());
  return win::adopt(std::move(opened), folder.string());
}

UniqueFd openForReading(const std::filesystem::path& path, std::error_code& error, Waiting) {
  // Nothing on Windows waits to be opened: a pipe has a name of its own, never a file's.
  win::OwnedHandle file =
      openPath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file && win::isLink(file.get())) {
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return {};
  }
  // Opening for backup opens a folder too, which would then read as an empty file: a
  // folder is refused, as reading one fails on POSIX.
  BY_HANDLE_FILE_INFORMATION information{};
  if (file && ::GetFileInformationByHandle(file.get(), &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = std::make_error_code(std::errc::is_a_directory);
    return {};
  }
  return opened(std::move(file), path, error);
}

UniqueFd createNewFile(const std::filesystem::path& path, unsigned, std::error_code& error) {
  return opened(openPath(path, GENERIC_WRITE, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT), path, error);
}

bool isReadable(const std::filesystem::path& path) {
  return static_cast<bool>(openPath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
}

void removeFile(const std::filesystem::path& path) {
  const UniqueFd folder = openFolder(path.has_parent_path() ? path.parent_path() : ".");
  const std::error_code error =
      win::removeEntry(win::handleOf(folder.get()), path.filename().native(), {win::Busy::wait, false, false});
  if (error) win::fail(error, "cannot remove " + path.string());
}

}  // namespace quill
