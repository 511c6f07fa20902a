#pragma once

namespace quill {

// Sets up standard output and standard error before anything is written to them: each
// complete line of standard output reaches a pipe or file at once, and both write the
// bytes given, a line ending in "\n" alone. Call once at the start, before any thread.
// Never fails.
//
// Linux: standard output is line-buffered (setvbuf _IOLBF). Windows: the C runtime has
// no line buffering (its _IOLBF buffers fully), so standard output is unbuffered; and
// both streams are in binary mode, where text mode would write "\r\n" for "\n".
void setUpStandardStreams();

}  // namespace quill
