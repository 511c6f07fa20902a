/*
 * Maps a regular file, or a range of it, read-only into memory. map checks the descriptor and the
 * range, then points data_ and size_ at the bytes asked for, while mapping_ and mappingSize_ keep
 * the whole mapping for unmap. The mapping outlives the descriptor it was made from.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace quill {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path)
    // Non-blocking, so that a FIFO in place of a file fails below instead of hanging
    // here; a link is not followed.
    : MappedFile(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)).get(), path) {}

void MappedFile::map(int fd, std::int64_t offset, std::int64_t length, const std::filesystem::path& path) {
  if (fd < 0) fail("cannot open", path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail("cannot examine", path);
  if (!S_ISREG(info.st_mode)) {
    // fail reads errno, and no failed system call has set it here.
    errno = EINVAL;
    fail("not a regular file:", path);
  }
  if (offset < 0 || length < 0) {
    errno = EINVAL;
    fail("cannot map", path);
  }
  const std::int64_t fileSize = static_cast<std::int64_t>(info.st_size);
  // mmap refuses a zero length, so an empty range maps nothing and is no error.
  if (offset >= fileSize || length == 0) return;
  const std::int64_t size = std::min(length, fileSize - offset);
  static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  // mmap wants an offset on a page boundary. With 4096-byte pages and a long enough file, offset
  // 5000 and length 100 map 1004 bytes from 4096, and data_ starts 904 bytes in.
  const std::int64_t start = offset / page * page;
  const auto total = static_cast<std::size_t>(size + (offset - start));
  void* mapped = ::mmap(nullptr, total, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
  if (mapped == MAP_FAILED) fail("cannot map", path);
  mapping_ = mapped;
  mappingSize_ = total;
  data_ = static_cast<const std::uint8_t*>(mapped) + (offset - start);
  size_ = static_cast<std::size_t>(size);
  // The readers walk the mapping front to back once.
  ::madvise(mapped, total, MADV_SEQUENTIAL);
  ::madvise(mapped, total, MADV_WILLNEED);
}

void MappedFile::unmap() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
  mapping_ = nullptr;
  mappingSize_ = 0;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace quill
