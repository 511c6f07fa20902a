#pragma once

#include <filesystem>
#include <vector>

namespace quill {

// The program an application bundle starts: the first of `names` in its Contents/MacOS
// that is an executable file, else the first executable regular file there by name.
// Throws std::system_error (no such file, "no executable in <folder>") when there is
// none. Threads: any.
std::filesystem::path bundleExecutable(const std::filesystem::path& bundle,
                                       const std::vector<std::filesystem::path>& names);

}  // namespace quill
