#include "platform/large_buffers.h"

#include <malloc.h>

namespace quill {

void mapLargeBuffersApart() {
  // Setting the bound at all also turns glibc's sliding of it off.
  constexpr int bound = 128 << 10;
  ::mallopt(M_MMAP_THRESHOLD, bound);
}

}  // namespace quill
