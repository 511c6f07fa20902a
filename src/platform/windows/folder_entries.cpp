/*
 * Lists an open folder by passing its handle to win::entriesOf.
 */
#include "platform/folder_entries.h"

#include "platform/windows/beneath.h"
#include "platform/windows/handles.h"

namespace quill {

std::vector<FolderEntry> folderEntries(int folder) { return win::entriesOf(win::handleOf(folder)); }

}  // namespace quill
