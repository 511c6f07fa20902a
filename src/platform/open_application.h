#pragma once

#include <filesystem>

namespace quill {

// Starts an application bundle as a new instance, detached from this process (its own
// session; nobody waits for it): Contents/MacOS/<bundle name without ".app"> when
// that exists, else the first executable regular file there by name. Returns 0 once
// the start has succeeded; throws std::system_error with the reason otherwise.
//
// Windows: "<bundle name without .app>.exe" is looked for first. The program gets its
// own process group and no console of this process (neither Ctrl-C nor closing the
// launcher's console reaches it), leaves a job that lets it (else it starts inside), and
// shares the standard streams that are pipes or files, not a console.
int openApplication(const std::filesystem::path& bundle);

}  // namespace quill
