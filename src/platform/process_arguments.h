#pragma once

#include <string>
#include <vector>

namespace quill {

// The process's argument list as the system started it, program path first.
// Read once; the list does not change while the program runs. Linux: /proc's copy, as
// given. Windows: the command line split by CommandLineToArgvW and turned into UTF-8
// (main's argv would be in the ANSI code page, which cannot hold every name).
const std::vector<std::string>& processArguments();

}  // namespace quill
