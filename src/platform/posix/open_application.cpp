/*
 * Starts a bundle's executable with no further arguments and returns without waiting for it. The 0
 * returned says only that the start succeeded; a failed start throws.
 */
#include "platform/open_application.h"

#include <spawn.h>
#include <unistd.h>

#include <system_error>

#include "platform/bundle_executable.h"

extern char** environ;

namespace quill {

int openApplication(const std::filesystem::path& bundle) {
  const std::filesystem::path executable = bundleExecutable(bundle, {bundle.stem()});
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: the game outlives the launcher and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string program = executable.string();
  char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = 0;
  const int result = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (result != 0) throw std::system_error(result, std::generic_category(), "cannot start " + program);
  return 0;
}

}  // namespace quill
