#include "platform/folder_sweep.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/folder_entries.h"
#include "platform/unique_fd.h"

namespace quill {

std::int64_t sweepStrays(int folder, const std::string& relative, const std::vector<std::string_view>& keep) {
  std::int64_t removed = 0;
  for (const FolderEntry& entry : folderEntries(folder)) {
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.folder) {
      const UniqueFd inner(::openat(folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner) removed += sweepStrays(inner.get(), path, keep);
      // rmdir removes only an empty folder, which is exactly the pruning rule.
      ::unlinkat(folder, entry.name.c_str(), AT_REMOVEDIR);
    } else if (!std::binary_search(keep.begin(), keep.end(), std::string_view(path))) {
      ::unlinkat(folder, entry.name.c_str(), 0);  // a failure still counts as removed
      ++removed;
    }
  }
  return removed;
}

}  // namespace quill
