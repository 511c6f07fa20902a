#include "publish/build_layout.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "formats/path_rules.h"
#include "platform/file_status.h"
#include "platform/path_files.h"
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

}  // namespace

std::vector<SourceFile> listBuild(const fs::path& app) {
  std::vector<SourceFile> files;
  std::vector<std::string> refused;
  std::error_code error;
  fs::recursive_directory_iterator walk(app, error);
  if (error) throw PublishError("cannot read the application folder " + app.string() + ": " + error.message());
  const std::string prefix = app.string() + "/";
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) throw PublishError("cannot read " + app.string() + ": " + error.message());
    const fs::path& path = walk->path();
    const std::optional<FileStatus> info = entryStatus(path);
    if (!info) throw PublishError("cannot examine " + path.string());
    if (info->folder()) continue;
    std::string p = path.string().substr(prefix.size());
    if (!info->regular()) {
      refused.push_back("  " + p + " (" + kindOf(info->kind) + ")");
      continue;
    }
    if (!isReadable(path)) throw PublishError("cannot read " + path.string());
    if (!isNormalRelativePath(p)) throw PublishError("the launcher would refuse this file name: " + path.string());
    files.push_back({std::move(p), info->anyoneExecutable(), info->size});
  }
  if (!refused.empty()) {
    std::sort(refused.begin(), refused.end());
    std::string list;
    for (const std::string& line : refused) list += "\n" + line;
    throw PublishError("only regular files can be published; these are not:" + list);
  }
  const bool startable = std::any_of(files.begin(), files.end(), [](const SourceFile& file) {
    return file.executable && file.p.starts_with(executablesFolder) &&
           file.p.find('/', executablesFolder.size()) == std::string::npos;
  });
  if (!startable) {
    throw PublishError("no executable file in " + (app / "Contents/MacOS").string() +
                       ": players could not start this build");
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.p < b.p; });
  return files;
}

}  // namespace quill
