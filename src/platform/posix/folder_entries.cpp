/*
 * Lists the names in an open folder, each marked as folder or not, without moving the caller's
 * read position. A folder that cannot be opened gives the same empty list as an empty one.
 */
#include "platform/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace quill {

std::vector<FolderEntry> folderEntries(int folder) {
  std::vector<FolderEntry> entries;
  // fdopendir takes the descriptor over, so it gets its own.
  const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(own), &::closedir);
  if (!directory) {
    ::close(own);
    return entries;
  }
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems leave the type out, so the entry itself is examined; a link to a folder
    // counts as no folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isFolder = ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(name), isFolder});
  }
  return entries;
}

}  // namespace quill
