#pragma once

#include <cstdio>

namespace quill {

// Whether a stream is a terminal a person watches, rather than a pipe or a file: what a
// line redrawn in place needs. False when the stream has no descriptor. Never throws.
// Threads: any.
bool isTerminal(std::FILE* stream);

}  // namespace quill
