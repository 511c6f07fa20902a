#pragma once

namespace quill {

// Makes every large allocation of this process (a buffer of 128 KiB or more: read
// windows, decoders, bodies) a mapping of its own, given back to the system when freed.
// glibc otherwise raises that bound each time such a buffer is freed, after which large
// buffers come from the arena of the thread that asked, and each of many transfer
// threads keeps the largest it ever freed: a run's memory grows with its threads.
// Call before any thread starts. Never fails; where the allocator takes no such
// setting it does nothing.
void mapLargeBuffersApart();

}  // namespace quill
