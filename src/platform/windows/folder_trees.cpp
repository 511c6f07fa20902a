#include "platform/folder_trees.h"

#include <system_error>

#include "platform/windows/flush.h"
#include "platform/windows/handles.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

win::OwnedHandle openToFlush(const fs::path& path, ACCESS_MASK access, DWORD flags) {
  return win::own(::CreateFileW(win::longPath(path).c_str(), access, win::shareAll, nullptr, OPEN_EXISTING,
                                flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A file's data handed to the disk; a read-only file, which nothing here wrote, is left.
void flushFile(const fs::path& path) {
  const win::OwnedHandle file = openToFlush(path, GENERIC_WRITE, 0);
  if (!file && ::GetLastError() == ERROR_ACCESS_DENIED) return;
  if (!file) win::failLast("cannot flush", path);
  if (const std::error_code error = win::flushData(file.get())) win::fail(error, "cannot flush " + path.string());
}

}  // namespace

void moveTree(const fs::path& from, const fs::path& to) {
  if (::MoveFileExW(win::longPath(from).c_str(), win::longPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return;
  }
  const std::error_code error = win::lastError();
  if (error.value() != ERROR_NOT_SAME_DEVICE) throw fs::filesystem_error("cannot move", from, to, error);
  std::error_code ignored;
  try {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  } catch (...) {
    fs::remove_all(to, ignored);
    throw;
  }
  fs::remove_all(from, ignored);
}

void syncTree(const fs::path& top) {
  // Each file's data goes to the disk; the whole flush of the folder that holds the tree
  // then empties the disk's cache and commits the journal, where every folder's changes are.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->symlink_status().type() == fs::file_type::regular) flushFile(it->path());
  }
  if (error) throw fs::filesystem_error("cannot walk", top, error);
  syncFolder(top);
  syncFolder(top.parent_path());
}

void syncFolder(const fs::path& folder) {
  const win::OwnedHandle opened = openToFlush(folder, win::folderAccess, FILE_FLAG_BACKUP_SEMANTICS);
  if (!opened) win::failLast("cannot flush", folder);
  if (const std::error_code error = win::flushWhole(opened.get())) win::fail(error, "cannot flush " + folder.string());
}

// Windows cannot trade two names in one step.
bool exchangePaths(const fs::path&, const fs::path&) { return false; }

}  // namespace quill
