#pragma once

#include <cstdio>

namespace quill {

// Whether a stream is a terminal a person watches, rather than a pipe or a file: what a
// line redrawn in place needs. False when the stream has no descriptor. Never throws.
// Threads: any. Windows: a console (GetConsoleMode answers for its handle); the NUL
// device, which _isatty counts, is not one, and neither is a terminal emulator's pipe.
bool isTerminal(std::FILE* stream);

// Whether two streams write to one place: the same terminal, pipe or file, as standard
// output and standard error do after "2>&1". False when either has no descriptor.
// Never throws. Threads: any. Windows: two handles of the console (a process has one),
// one pipe or file behind two handles (CompareObjectHandles, Windows 10 and later), or
// one file on the disk opened twice (its volume and file index).
bool sameDestination(std::FILE* a, std::FILE* b);

}  // namespace quill
