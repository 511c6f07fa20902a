/*
 * Holds a mapping with a single owner: constructors obtain it through map, moves hand it over, and
 * the destructor gives it back through unmap.
 */
#include "platform/mapped_file.h"

#include <limits>
#include <utility>

// What both forms share: each has its own map() and unmap().
namespace quill {

MappedFile::MappedFile(int fd, const std::filesystem::path& path) {
  map(fd, 0, std::numeric_limits<std::int64_t>::max(), path);
}

MappedFile::MappedFile(int fd, std::int64_t offset, std::int64_t length, const std::filesystem::path& path) {
  map(fd, offset, length, path);
}

// Leaves the source empty, so that two objects never own the same mapping.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Moving onto itself must do nothing: unmap would release the very mapping being kept.
  if (this != &other) {
    unmap();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingSize_ = std::exchange(other.mappingSize_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

}  // namespace quill
