#pragma once

#include <filesystem>
#include <stdexcept>

namespace quill {

class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Unpacks a ZIP archive into an existing folder, keeping the entries' read, write and
// execute bits (set-id bits are dropped). Nothing is written outside the folder: an
// entry with an absolute path, a ".." component or a path through a symbolic link
// ends the unpacking with ArchiveError, as does anything else that goes wrong.
void unpackZip(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace quill
