/*
 * Maps a range of a regular file read-only into memory. The path constructor opens the file and
 * hands its descriptor on. map() checks the file, rounds the offset down to where a view may
 * start, and keeps both the address of the view and that of the first byte asked for. unmap()
 * needs the former, readers the latter.
 */
#include "platform/mapped_file.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"
#include "platform/windows/beneath.h"
#include "platform/windows/handles.h"

namespace quill {
namespace {

// A file opened for its mapping (a link not followed), or an empty descriptor.
UniqueFd openToMap(const std::filesystem::path& path) {
  win::OwnedHandle file =
      win::own(::CreateFileW(win::longPath(path).c_str(), GENERIC_READ, win::shareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return {};
  return win::adopt(std::move(file), path.string());
}

// Views start at a multiple of this (64 KiB on every Windows so far).
std::int64_t allocationGranularity() {
  static const std::int64_t granularity = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<std::int64_t>(info.dwAllocationGranularity);
  }();
  return granularity;
}

}  // namespace

// The temporary descriptor lives until the delegated constructor returns, then closes; the view
// does not need it any longer.
MappedFile::MappedFile(const std::filesystem::path& path) : MappedFile(openToMap(path).get(), path) {}

void MappedFile::map(int fd, std::int64_t offset, std::int64_t length, const std::filesystem::path& path) {
  if (fd < 0) win::failLast("cannot open", path);
  const HANDLE file = win::handleOf(fd);
  const auto status = win::describe(file);
  if (!status) win::failLast("cannot examine", path);
  if (!status->regular())
    win::fail(std::make_error_code(std::errc::invalid_argument), "not a regular file: " + path.string());
  if (offset < 0 || length < 0)
    win::fail(std::make_error_code(std::errc::invalid_argument), "cannot map " + path.string());
  const std::int64_t fileSize = status->size;
  // Nothing to map, an empty file included, is no error: the fields stay as they are. Windows
  // refuses a section over an empty file, so this must come first.
  if (offset >= fileSize || length == 0) return;
  // Compared with what is left of the file, so that offset + length is never computed and cannot
  // overflow. With 64 KiB granularity, a file of 100000 bytes, offset 70000 and length 50000 give
  // size 30000, start 65536 and total 34464; data_ is then 4464 bytes into the view.
  const std::int64_t size = std::min(length, fileSize - offset);
  const std::int64_t start = offset / allocationGranularity() * allocationGranularity();
  const auto total = static_cast<std::size_t>(size + (offset - start));
  // The view keeps the section, and the section the file, for as long as it is mapped.
  const win::OwnedHandle section(::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!section) win::failLast("cannot map", path);
  const auto from = static_cast<std::uint64_t>(start);
  void* mapped =
      ::MapViewOfFile(section.get(), FILE_MAP_READ, static_cast<DWORD>(from >> 32), static_cast<DWORD>(from), total);
  if (mapped == nullptr) win::failLast("cannot map", path);
  // The fields are set only once the view exists, so a failure above leaves them untouched.
  mapping_ = mapped;
  mappingSize_ = total;
  data_ = static_cast<const std::uint8_t*>(mapped) + (offset - start);
  size_ = static_cast<std::size_t>(size);
}

void MappedFile::unmap() {
  // Takes the view's own base, not data_, which may lie further in. The fields are cleared so that
  // a second call does nothing.
  if (mapping_ != nullptr) ::UnmapViewOfFile(mapping_);
  mapping_ = nullptr;
  mappingSize_ = 0;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace quill
