#pragma once

#include <filesystem>

namespace quill {

// The executable of this process, as the system started it: Linux's /proc/self/exe,
// Windows' GetModuleFileNameW; empty when the system does not say.
std::filesystem::path runningExecutable();

// The folder that holds an executable as an application: "X.app" for
// "X.app/Contents/MacOS/<name>", otherwise the executable's own folder.
std::filesystem::path bundleOf(const std::filesystem::path& executable);

}  // namespace quill
