#pragma once

#include <cstdint>
#include <filesystem>

#include "publish/publish_error.h"

namespace quill {

// The room a publish's writes take on the store's file system, as the launcher counts
// its own (platform/disk_space.h): checked before the writes are made, so that a store
// that lacks it is found out before its disk is full, and a disk that fills up anyway
// (ENOSPC, EDQUOT) is told the same way. Threads: any.

// What a file of `bytes` takes on a file system of `blockSize` blocks: whole blocks.
std::int64_t roomFor(std::int64_t bytes, std::int64_t blockSize);

// The free bytes of an open folder's file system for this user, and its block size; the
// largest number and 4096 where the system cannot tell.
std::int64_t freeRoomOn(int folder);
std::int64_t blockSizeOf(int folder);

// "not enough free space in STORE: the publish needs X MB, Y MB are free".
PublishError noRoomIn(const std::filesystem::path& store, std::int64_t needed, std::int64_t free);

}  // namespace quill
