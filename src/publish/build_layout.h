#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system_facts.h"

namespace quill {

// One file of a build; where it lies is the application folder and `p`, joined when it
// is opened (a build of many files would hold every full path twice over).
struct SourceFile {
  std::string p;  // path inside the application folder, "/"-separated
  bool executable = false;
  std::int64_t size = 0;
};

// How a build is laid out, as the refusals below say it.
inline constexpr std::string_view bundleLayout = "NAME.app/Contents/MacOS/<executable>";

// Every regular file below a game's application folder, sorted by relative path.
// Refused with a PublishError, before anything is written: a folder whose name does not
// end in ".app" (no application bundle), a build that holds links or
// other files that are not regular (all of them are listed), a file the launcher would
// refuse by its name, names a Windows player's disk cannot hold as they stand, whatever
// system publishes the build (device names, characters Windows does not allow, names
// ending in a dot or a space, and paths that differ only in case: windowsNameFault and
// windowsNameClashes; all of them are listed, a clash with both its paths), and a build
// without an executable regular file directly in Contents/MacOS, which players could not
// start.
// Where files carry no executable bit (`withExecutableBits` false, as on Windows), every regular
// file directly in Contents/MacOS counts as executable and none elsewhere; otherwise a
// file is executable when anyone may execute it.
std::vector<SourceFile> listBuild(const std::filesystem::path& app, bool withExecutableBits = executableBits);

}  // namespace quill
