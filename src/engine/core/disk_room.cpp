#include "engine/core/disk_room.h"

#include <sys/statvfs.h>

#include <limits>

#include "texts/texts.h"

namespace quill {

std::int64_t freeBytesAt(int folder) {
  struct statvfs space {};
  std::int64_t free = 0;
  if (::fstatvfs(folder, &space) != 0 ||
      __builtin_mul_overflow(static_cast<std::int64_t>(space.f_bavail), static_cast<std::int64_t>(space.f_frsize), &free)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return free;
}

NoSpaceError noRoom(std::int64_t needed, std::int64_t free) {
  return NoSpaceError(needed, free, Texts(Language::english).notEnoughSpace(needed, free));
}

void ensureRoom(int folder, std::int64_t needed) {
  if (const std::int64_t free = freeBytesAt(folder); needed > free) throw noRoom(needed, free);
}

}  // namespace quill
