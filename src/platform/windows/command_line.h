#pragma once

#include <string>
#include <vector>

namespace quill {

// The command line that a program started with it splits back into exactly these
// arguments (UTF-8, program path first), by the rules the C runtime and
// CommandLineToArgvW share: the program path in quotes, taken as it stands (a Windows
// path holds no quote); every other argument as it stands when it is neither empty nor
// holds a space, tab, newline, vertical tab or quote, else in quotes, with each quote
// and the backslashes before a quote or the closing quote doubled and escaped. An
// argument cannot hold a NUL: the line ends there. Throws std::system_error for an
// argument that is not UTF-8.
std::wstring commandLineOf(const std::vector<std::string>& arguments);

}  // namespace quill
