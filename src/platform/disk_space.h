#pragma once

#include <cstdint>
#include <optional>

namespace quill {

// What the file system an open folder lies on says of its room. Neither throws;
// nothing when the system cannot tell. Threads: any. On Windows GetDiskFreeSpaceExW and
// GetDiskFreeSpaceW on the path the folder was opened at (through whatever links led
// there); the blocks are the volume's clusters.

// Bytes free for this process's user (a quota or the space kept for the administrator
// counted out); nothing too when the count does not fit in 64 bits.
std::optional<std::int64_t> freeBytesOn(int folder);

// The size of the blocks files take whole; nothing when the system gives none.
std::optional<std::int64_t> blockSizeOn(int folder);

}  // namespace quill
