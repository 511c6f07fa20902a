/*
 * Tries the given names in their order and lists the folder only when none of them is an
 * executable file.
 */
#include "platform/bundle_executable.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/file_io.h"

namespace quill {

std::filesystem::path bundleExecutable(const std::filesystem::path& bundle,
                                       const std::vector<std::filesystem::path>& names) {
  const std::filesystem::path folder = bundle / "Contents" / "MacOS";
  for (const auto& name : names) {
    if (isExecutableFile(folder / name)) return folder / name;
  }
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  // With `error` passed, a folder that cannot be opened gives an empty listing instead of a throw
  // here, and so ends in the exception below.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (isExecutableFile(entry.path())) candidates.push_back(entry.path());
  }
  if (candidates.empty()) {
    // UTF-8 on every system (string() would be the ANSI code page's on Windows).
    const std::u8string shown = folder.u8string();
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "no executable in " + std::string(shown.begin(), shown.end()));
  }
  // A listing comes in no set order; taking the least path makes the choice repeatable: "a" before
  // "b".
  return *std::min_element(candidates.begin(), candidates.end());
}

}  // namespace quill
