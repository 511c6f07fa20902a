#pragma once

#include <string>
#include <vector>

namespace quill {

struct FolderEntry {
  std::string name;
  bool folder = false;  // a real folder; a link to one is not
};

// The entries of an open folder, "." and ".." left out. Read with readdir, whose entry
// types spare a stat per file. A folder that cannot be read has no entries.
//
// On Windows read with GetFileInformationByHandleEx (FileFullDirectoryInfo) through a
// handle of its own, so that listings on several threads never share a place. A name
// is UTF-8; one that is not whole UTF-16 (an unpaired surrogate) comes with U+FFFD in
// its place, and cannot be opened by it.
std::vector<FolderEntry> folderEntries(int folder);

}  // namespace quill
