#pragma once

#include <filesystem>

namespace quill {

// Starts an application bundle as a new instance, detached from this process (its own
// session; nobody waits for it): Contents/MacOS/<bundle name without ".app"> when
// that exists, else the first executable regular file there by name. Returns 0 once
// the start has succeeded; throws std::system_error with the reason otherwise.
int openApplication(const std::filesystem::path& bundle);

}  // namespace quill
