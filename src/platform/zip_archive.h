#pragma once

#include <cstdint>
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
// ends the unpacking with ArchiveError, as do more than `maxUnpackedBytes` of content,
// any warning (a failed write, a full disk) and anything else that goes wrong. What was
// unpacked until then stays in the folder for the caller to remove.
void unpackZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
               std::int64_t maxUnpackedBytes);

}  // namespace quill
