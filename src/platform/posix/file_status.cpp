/*
 * Reads file metadata from the kernel and converts it to a FileStatus. Each query fills a struct
 * stat by descriptor, by name in an open folder or by path, and passes it to statusFrom, which
 * takes the kind from kindOf. The name and path queries describe a link itself and not its target.
 * Failure gives an empty optional, except in the overload that takes a path to show, which throws.
 */
#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quill {
namespace {

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  if (S_ISFIFO(mode)) return FileKind::fifo;
  if (S_ISSOCK(mode)) return FileKind::socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::device;
  return FileKind::other;
}

FileStatus statusFrom(const struct stat& info) {
  FileStatus status;
  status.kind = kindOf(info.st_mode);
  status.size = static_cast<std::int64_t>(info.st_size);
  // The mask drops the file type bits, so 0100644 becomes 0644; the set-user-ID, set-group-ID and
  // sticky bits stay.
  status.permissions = static_cast<unsigned>(info.st_mode & 07777);
  status.names = static_cast<std::int64_t>(info.st_nlink);
  status.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  status.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return status;
}

}  // namespace

std::optional<FileStatus> statusOfOpen(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return statusFrom(info);
}

FileStatus statusOfOpen(int fd, const std::filesystem::path& shown) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot examine " + shown.string());
  return statusFrom(info);
}

std::optional<FileStatus> statusAt(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return statusFrom(info);
}

std::optional<FileStatus> entryStatus(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return statusFrom(info);
}

}  // namespace quill
