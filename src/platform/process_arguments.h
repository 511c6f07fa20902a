#pragma once

#include <string>
#include <vector>

namespace quill {

// The process's argument list as the system started it, program path first.
// Read once; the list does not change while the program runs.
const std::vector<std::string>& processArguments();

}  // namespace quill
