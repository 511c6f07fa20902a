#include "platform/open_file_limit.h"

namespace quill {

// The C runtime's descriptors are a table of fixed size (2048 in MSVCRT.DLL, 8192 in the
// Universal CRT) with no soft limit below it: nothing to raise.
std::int64_t raiseOpenFileLimit(std::int64_t) {
#ifdef _UCRT
  return 8192;
#else
  return 2048;
#endif
}

}  // namespace quill
