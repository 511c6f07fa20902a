/*
 * Turns a game's application folder into the sorted list of files to publish, or throws with the
 * reason the build is refused. listBuild walks the folder and makes a SourceFile of each regular
 * file, then sorts them, has refuseWindowsNames look over the whole list, and last checks that
 * players could start something. Most faults of a single file throw at once, while irregular files
 * and Windows names are gathered first, so that one refusal lists them together.
 */
#include "publish/build_layout.h"

#include <simdjson.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "formats/path_rules.h"
#include "formats/windows_name_clashes.h"
#include "formats/windows_names.h"
#include "platform/file_status.h"
#include "platform/path_files.h"
#include "platform/utf8_path.h"
#include "publish/publish_error.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

std::string kindOf(FileKind kind) {
  if (kind == FileKind::link) return "symbolic link";
  if (kind == FileKind::fifo) return "FIFO";
  if (kind == FileKind::socket) return "socket";
  if (kind == FileKind::device) return "device";
  return "not a regular file";
}

constexpr std::string_view executablesFolder = "Contents/MacOS/";

// The prefix is 15 characters long, so the search for a further slash starts at index 15:
// "Contents/MacOS/game" has none and passes, "Contents/MacOS/lib/game" has one at 18 and does not.
bool directlyInExecutables(const std::string& p) {
  return p.starts_with(executablesFolder) && p.find('/', executablesFolder.size()) == std::string::npos;
}

// A clash as a line of the refusal: both paths, and the names in them that clash.
std::string clashLine(const std::vector<SourceFile>& files, const WindowsNameClash& clash) {
  const std::string& earlier = files[clash.earlier].p;
  const std::string& later = files[clash.later].p;
  // The clash may lie in a folder that the two paths pass through, and then the clashing names are
  // quoted to show where. When they are the whole paths, quoting them would say the same thing
  // twice.
  const bool wholePaths = clash.earlierName == earlier && clash.laterName == later;
  return "  " + earlier + " and " + later + ": " +
         (wholePaths ? std::string("one name on Windows")
                     : "Windows takes \"" + clash.earlierName + "\" and \"" + clash.laterName + "\" for one name");
}

// Players on Windows must get every build: one whose names Windows cannot hold as they
// stand is refused wherever it is published, with every such name listed.
void refuseWindowsNames(const std::vector<SourceFile>& files) {
  std::string list;
  for (const SourceFile& file : files) {
    if (const auto fault = windowsNameFault(file.p)) list += "\n  " + file.p + ": " + *fault;
  }
  // The callback hands out views into `files`, which does not change here, and a clash's indexes
  // point back into the same vector.
  const auto clashes = windowsNameClashes(files.size(), [&](std::size_t i) -> std::string_view { return files[i].p; });
  for (const WindowsNameClash& clash : clashes) list += "\n" + clashLine(files, clash);
  if (!list.empty()) {
    throw PublishError("Windows cannot hold these names as they stand, so players there could not install this build:" +
                       list);
  }
}

}  // namespace

std::vector<SourceFile> listBuild(const fs::path& app, bool withExecutableBits) {
  // The extension alone is no name: ".app" has 4 characters and is refused, "A.app" has 5 and
  // passes.
  if (const std::string name = utf8Of(app.filename()); name.size() <= 4 || !name.ends_with(".app")) {
    throw PublishError(utf8Of(app) + " is not an application bundle: a build is a folder laid out as " +
                       std::string(bundleLayout));
  }
  std::vector<SourceFile> files;
  std::vector<std::string> refused;
  std::error_code error;
  fs::recursive_directory_iterator walk(app, error);
  if (error) throw PublishError("cannot read the application folder " + utf8Of(app) + ": " + error.message());
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) throw PublishError("cannot read " + utf8Of(app) + ": " + error.message());
    const fs::path& path = walk->path();
    const std::optional<FileStatus> info = entryStatus(path);
    if (!info) throw PublishError("cannot examine " + utf8Of(path));
    // Folders are walked but not listed, so an empty one leaves no trace in the build.
    if (info->folder()) continue;
    // The walk joins with the system's separator; a build's names are "/"-joined.
    std::string p = relativeUtf8(path, app);
    if (!info->regular()) {
      refused.push_back("  " + p + " (" + kindOf(info->kind) + ")");
      continue;
    }
    if (!isReadable(path)) throw PublishError("cannot read " + utf8Of(path));
    if (!isNormalRelativePath(p)) throw PublishError("the launcher would refuse this file name: " + utf8Of(path));
    // A manifest is JSON, which holds UTF-8 alone: any other name would make it one no
    // launcher can read.
    if (!simdjson::validate_utf8(p.data(), p.size())) {
      throw PublishError("file names must be UTF-8, and this one is not: " + utf8Of(path));
    }
    // Decided before the push below, which moves `p` away.
    const bool executable = withExecutableBits ? info->anyoneExecutable() : directlyInExecutables(p);
    files.push_back({std::move(p), executable, info->size});
  }
  if (!refused.empty()) {
    // The walk comes in no set order; sorting gives the same folder the same message.
    std::sort(refused.begin(), refused.end());
    std::string list;
    for (const std::string& line : refused) list += "\n" + line;
    throw PublishError("only regular files can be published; these are not:" + list);
  }
  // Compares the names byte by byte, so "B" comes before "a" whatever the system's language, and
  // the list does not depend on the order of the walk.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.p < b.p; });
  refuseWindowsNames(files);
  // One file must meet both conditions: with the bits read from the disk, an executable elsewhere
  // in the bundle or a plain file in Contents/MacOS does not make a build startable.
  const bool startable = std::any_of(files.begin(), files.end(), [](const SourceFile& file) {
    return file.executable && directlyInExecutables(file.p);
  });
  if (!startable) {
    throw PublishError("no executable file in " + utf8Of(app / "Contents" / "MacOS") +
                       ": players could not start this build (a build is laid out as " + std::string(bundleLayout) +
                       ")");
  }
  return files;
}

}  // namespace quill
