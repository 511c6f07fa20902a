#pragma once

#include <string>
#include <vector>

namespace quill {

// The process's argument list as the system keeps it, program path first, read afresh
// at each call: each form's own reading, which processArguments keeps. Linux: the copy in
// /proc. Windows: the command line split by CommandLineToArgvW, in UTF-8. Never throws
// but for memory; empty when the system does not say. Threads: any.
std::vector<std::string> systemArguments();

}  // namespace quill
