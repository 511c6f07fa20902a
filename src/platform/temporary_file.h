#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace quill {

// A new file under an unpredictable name in a folder, "<prefix>XXXXXX<suffix>", made
// with O_EXCL: never an existing file, link or hard link. `commit` makes its bytes
// durable and renames it to its final name; until then the destructor removes it, so
// a failure leaves nothing behind. Throws std::system_error.
class TemporaryFile {
 public:
  TemporaryFile(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void write(std::span<const std::uint8_t> bytes);
  // fsync, then rename over `destination` (a link there is replaced, not followed).
  void commit(const std::filesystem::path& destination);

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  std::int64_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  std::int64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace quill
