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
std::vector<FolderEntry> folderEntries(int folder);

}  // namespace quill
