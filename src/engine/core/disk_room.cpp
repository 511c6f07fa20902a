/*
 * Turns a file system's free space into a go or an error carrying both byte counts.
 */
#include "engine/core/disk_room.h"

#include <limits>

#include "platform/disk_space.h"
#include "texts/texts.h"

namespace quill {

std::int64_t freeBytesAt(int folder) { return freeBytesOn(folder).value_or(std::numeric_limits<std::int64_t>::max()); }

NoSpaceError noRoom(std::int64_t needed, std::int64_t free) {
  return NoSpaceError(needed, free, Texts(Language::english).notEnoughSpace(needed, free));
}

void ensureRoom(int folder, std::int64_t needed) {
  // Only a need above the free bytes throws; an exact fit passes.
  if (const std::int64_t free = freeBytesAt(folder); needed > free) throw noRoom(needed, free);
}

}  // namespace quill
