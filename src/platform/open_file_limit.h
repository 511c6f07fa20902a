#pragma once

#include <cstdint>

namespace quill {

// Raises this process's limit of open descriptors (its soft limit) towards `wanted`,
// never past the hard limit the system sets, and never lowers it. The limit in effect
// afterwards. Many transfers at once each hold a file and a folder open; desktops often
// start programs with a soft limit of 1024 under a far higher hard one. On Windows the C
// runtime's table of descriptors has a fixed size (2048 in MSVCRT.DLL, 8192 in the
// Universal CRT) and no soft limit: nothing is raised, that size is the limit.
std::int64_t raiseOpenFileLimit(std::int64_t wanted);

}  // namespace quill
