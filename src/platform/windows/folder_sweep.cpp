#include "platform/folder_sweep.h"

#include <algorithm>

#include "platform/windows/beneath.h"
#include "platform/windows/handles.h"
#include "platform/windows/replace.h"

namespace quill {
namespace {

// What a sweep cannot remove at once (a file in use among them) is passed over.
constexpr win::Removal passOver{win::Busy::passOver};

std::int64_t sweepBelow(HANDLE folder, const std::string& relative, const std::vector<std::string_view>& keep) {
  std::int64_t removed = 0;
  for (const FolderEntry& entry : win::entriesOf(folder)) {
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    std::wstring name;
    std::error_code error;
    if (!win::wide(entry.name, name, error)) continue;
    if (entry.folder) {
      const win::OwnedHandle inner =
          win::openEntry(folder, name, {win::folderAccess, FILE_OPEN, FILE_DIRECTORY_FILE}, error);
      if (inner && !win::isLink(inner.get())) removed += sweepBelow(inner.get(), path, keep);
      // Only an empty folder can be removed, which is exactly the pruning rule.
      win::removeEntry(folder, name, passOver);
    } else if (!std::binary_search(keep.begin(), keep.end(), std::string_view(path))) {
      win::removeEntry(folder, name, passOver);  // a failure still counts as removed
      ++removed;
    }
  }
  return removed;
}

}  // namespace

std::int64_t sweepStrays(int folder, const std::string& relative, const std::vector<std::string_view>& keep) {
  return sweepBelow(win::handleOf(folder), relative, keep);
}

}  // namespace quill
