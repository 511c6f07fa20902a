/*
 * Moves, flushes and swaps folder trees. moveTree renames where it can and copies across file
 * systems; syncTree sends the regular files and folders of a tree to disk through syncOne;
 * exchangePaths swaps two names in one step.
 */
#include "platform/folder_trees.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/unique_fd.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

void syncOne(const fs::path& path, int flags) {
  const UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot flush " + path.string());
}

}  // namespace

void moveTree(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  // EXDEV means that the two paths lie on different file systems, the one rename failure that is
  // answered by copying.
  if (error.value() != EXDEV) {
    if (error) throw fs::filesystem_error("cannot move", from, to, error);
    return;
  }
  try {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  } catch (...) {
    // Passing error keeps a failed clean-up from replacing the copy's own exception.
    fs::remove_all(to, error);
    throw;
  }
  fs::remove_all(from, error);
}

void syncTree(const fs::path& top) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const auto type = it->symlink_status().type();
    if (type == fs::file_type::regular) syncOne(it->path(), O_RDONLY);
    if (type == fs::file_type::directory) syncOne(it->path(), O_RDONLY | O_DIRECTORY);
  }
  if (error) throw fs::filesystem_error("cannot walk", top, error);
  syncOne(top, O_RDONLY | O_DIRECTORY);
  // The parent holds the entry that names top, so it is flushed as well.
  syncFolder(top.parent_path());
}

void syncFolder(const fs::path& folder) { syncOne(folder, O_RDONLY | O_DIRECTORY); }

bool exchangePaths(const fs::path& first, const fs::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return true;
  // The kernel or the file system has no exchange: false tells the caller that nothing was
  // swapped.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return false;
  throw fs::filesystem_error("cannot exchange", first, second, std::error_code(errno, std::generic_category()));
}

}  // namespace quill
