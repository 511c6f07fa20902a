#pragma once

#include <cstdint>

#include "engine/core/launcher_error.h"

namespace quill {

// Bytes free for this user on the file system of an open folder; nothing known (the
// largest number) when the system cannot tell.
std::int64_t freeBytesAt(int folder);

// The error for a run that needs `needed` bytes where `free` are free, its message
// the English text players see.
NoSpaceError noRoom(std::int64_t needed, std::int64_t free);

// Throws noRoom when the folder's file system lacks room for `needed` bytes.
void ensureRoom(int folder, std::int64_t needed);

}  // namespace quill
