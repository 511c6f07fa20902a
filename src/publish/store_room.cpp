/*
 * Measures the room for a publish's writes and words the error when it is lacking.
 */
#include "publish/store_room.h"

#include <limits>
#include <string>

#include "platform/disk_space.h"
#include "publish/progress_line.h"

namespace quill {

std::int64_t roomFor(std::int64_t bytes, std::int64_t blockSize) {
  // With blocks of 4096, 4097 bytes take 8192, 4096 take 4096 and an empty file takes 0.
  return (bytes + blockSize - 1) / blockSize * blockSize;
}

// The largest number makes a `needed > free` test pass when free space is unknown.
std::int64_t freeRoomOn(int folder) { return freeBytesOn(folder).value_or(std::numeric_limits<std::int64_t>::max()); }

std::int64_t blockSizeOf(int folder) { return blockSizeOn(folder).value_or(4096); }

PublishError noRoomIn(const std::filesystem::path& store, std::int64_t needed, std::int64_t free) {
  return PublishError("not enough free space in " + store.string() + ": the publish needs " + megabytesText(needed) +
                      " MB, " + megabytesText(free) + " MB are free");
}

}  // namespace quill
