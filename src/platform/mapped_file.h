#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace quill {

// A whole file, or one window of it, mapped read-only into memory. An empty file gives
// an empty view.
//
// On Windows CreateFileMapping and MapViewOfFile, views starting at 64 KiB boundaries. A
// file with a view of it cannot be replaced by a classic rename (on a file system
// without POSIX semantics) until the view goes.
class MappedFile {
 public:
  // Throws std::system_error when the file cannot be opened, examined or mapped.
  explicit MappedFile(const std::filesystem::path& path);
  // The same for a file already open for reading; `name` is for the errors.
  MappedFile(int fd, const std::filesystem::path& name);
  // Bytes [offset, offset + length) of an open regular file, cut short at its end; any
  // offset will do.
  MappedFile(int fd, std::int64_t offset, std::int64_t length, const std::filesystem::path& name);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void unmap();

  void map(int fd, std::int64_t offset, std::int64_t length, const std::filesystem::path& name);

  void* mapping_ = nullptr;  // starts at a page boundary at or before data_
  std::size_t mappingSize_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quill
