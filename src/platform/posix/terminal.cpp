#include "platform/terminal.h"

#include <unistd.h>

namespace quill {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace quill
