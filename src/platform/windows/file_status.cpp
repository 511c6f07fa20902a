/*
 * Looks up the status of an open descriptor, of a name in an open folder, or of a path. Each form
 * gets a handle and leaves the reading to win::describe; handles opened here ask for attributes
 * only and close on return.
 */
#include "platform/file_status.h"

#include "platform/windows/beneath.h"
#include "platform/windows/handles.h"

namespace quill {

std::optional<FileStatus> statusOfOpen(int fd) { return win::describe(win::handleOf(fd)); }

FileStatus statusOfOpen(int fd, const std::filesystem::path& shown) {
  const auto status = win::describe(win::handleOf(fd));
  if (!status) win::failLast("cannot examine", shown);
  return *status;
}

// An entry that cannot be opened gives nullopt, whatever the reason; `error` is dropped.
std::optional<FileStatus> statusAt(int folder, const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::error_code error;
  const win::OwnedHandle entry = win::openBeneath(win::handleOf(folder), name, {FILE_READ_ATTRIBUTES}, error);
  if (!entry) return std::nullopt;
  return win::describe(entry.get());
}

// Describes a link itself, not its target, because of FILE_FLAG_OPEN_REPARSE_POINT.
std::optional<FileStatus> entryStatus(const std::filesystem::path& path) {
  const win::OwnedHandle entry =
      win::own(::CreateFileW(win::longPath(path).c_str(), FILE_READ_ATTRIBUTES, win::shareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return std::nullopt;
  return win::describe(entry.get());
}

}  // namespace quill
