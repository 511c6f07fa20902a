/*
 * Asks the file system behind an open folder for its figures, giving no value when it cannot tell.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace quill {

std::optional<std::int64_t> freeBytesOn(int folder) {
  struct statvfs space {};
  std::int64_t free = 0;
  // Blocks open to unprivileged users times their size: 1000 of 4096 bytes give 4096000. An
  // overflowing product gives no value.
  if (::fstatvfs(folder, &space) != 0 || __builtin_mul_overflow(static_cast<std::int64_t>(space.f_bavail),
                                                                static_cast<std::int64_t>(space.f_frsize), &free)) {
    return std::nullopt;
  }
  return free;
}

std::optional<std::int64_t> blockSizeOn(int folder) {
  struct statvfs space {};
  if (::fstatvfs(folder, &space) != 0 || space.f_bsize == 0) return std::nullopt;
  return static_cast<std::int64_t>(space.f_bsize);
}

}  // namespace quill
