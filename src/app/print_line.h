#pragma once

#include <string_view>

namespace quill {

// One whole line on standard output, whichever thread prints it; lines of one thread
// keep their order.
void printLine(std::string_view line);

// The same on standard error, for error messages.
void printErrorLine(std::string_view line);

}  // namespace quill
