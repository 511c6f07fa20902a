#include "platform/large_buffers.h"

namespace quill {

// Nothing to set: the C runtime allocates from the one process heap, which keeps no
// arena per thread, and that heap gives its largest blocks mappings of their own.
void mapLargeBuffersApart() {}

}  // namespace quill
