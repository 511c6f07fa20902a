#include "platform/open_application.h"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/file_io.h"

extern char** environ;

namespace quill {
namespace {

std::filesystem::path bundleExecutable(const std::filesystem::path& bundle) {
  const std::filesystem::path folder = bundle / "Contents" / "MacOS";
  const std::filesystem::path named = folder / bundle.stem();
  if (isExecutableFile(named)) return named;
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (isExecutableFile(entry.path())) candidates.push_back(entry.path());
  }
  if (candidates.empty()) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "no executable in " + folder.string());
  }
  return *std::min_element(candidates.begin(), candidates.end());
}

}  // namespace

int openApplication(const std::filesystem::path& bundle) {
  const std::filesystem::path executable = bundleExecutable(bundle);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: the game outlives the launcher and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string program = executable.string();
  char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = 0;
  const int result = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) throw std::system_error(result, std::generic_category(), "cannot start " + program);
  return 0;
}

}  // namespace quill
