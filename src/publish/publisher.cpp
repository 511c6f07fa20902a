#include "publish/publisher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "chunking/cdc.h"
#include "formats/encode.h"
#include "formats/path_rules.h"
#include "platform/file_io.h"
#include "platform/mapped_file.h"
#include "publish/object_store.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

struct SourceFile {
  std::string p;
  fs::path path;
  bool executable = false;
};

// Every regular file below the folder, sorted by relative path. Anything else that
// is not a folder is refused before a byte is written.
std::vector<SourceFile> listBuild(const fs::path& app) {
  std::vector<SourceFile> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(app, error);
  if (error) throw PublishError("cannot read the application folder " + app.string() + ": " + error.message());
  const std::string prefix = app.string() + "/";
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) throw PublishError("cannot read " + app.string() + ": " + error.message());
    const fs::path& path = walk->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw PublishError("cannot examine " + path.string());
    if (S_ISDIR(info.st_mode)) continue;
    if (S_ISLNK(info.st_mode)) throw PublishError("symbolic links cannot be published: " + path.string());
    if (!S_ISREG(info.st_mode)) throw PublishError("only regular files can be published: " + path.string());
    if (::access(path.c_str(), R_OK) != 0) throw PublishError("cannot read " + path.string());
    std::string p = path.string().substr(prefix.size());
    if (!isNormalRelativePath(p)) throw PublishError("the launcher would refuse this file name: " + path.string());
    files.push_back({std::move(p), path, (info.st_mode & 0111) != 0});
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.p < b.p; });
  return files;
}

}  // namespace

PublishSummary publish(const PublishRequest& request) {
  const fs::path app = fs::absolute(request.appDir).lexically_normal();
  const fs::path appFolder = app.has_filename() ? app : app.parent_path();
  PublishSummary summary;
  Manifest& manifest = summary.manifest;
  manifest.version = request.version;
  manifest.build = request.build;
  manifest.protocolVersion = request.protocol;
  manifest.app = appFolder.filename().string();
  manifest.min_launcher = request.minLauncher;
  if (manifest.app.empty() || !isPlainName(manifest.app)) {
    throw PublishError("the application folder needs a plain name: " + request.appDir.string());
  }

  const std::vector<SourceFile> sources = listBuild(appFolder);
  ObjectStore store(request.storeDir / "files");
  for (const SourceFile& source : sources) {
    const MappedFile mapped(source.path);
    const auto bytes = mapped.bytes();
    ManifestFile file{source.p, static_cast<std::int64_t>(bytes.size()), CDC::sha256(bytes),
                      source.executable ? std::optional<bool>(true) : std::nullopt, std::nullopt};
    store.put(file.h, bytes);
    if (file.s >= CDC::chunkFilesFrom) {
      file.c.emplace();
      for (const ChunkSpan& span : CDC::chunks(bytes)) {
        const auto piece = bytes.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.length));
        file.c->push_back({CDC::sha256(piece), span.length});
        store.put(file.c->back().h, piece);
      }
    }
    summary.bytes += file.s;
    manifest.files.push_back(std::move(file));
  }
  summary.files = static_cast<std::int64_t>(manifest.files.size());

  if (request.launcherArchive) {
    const MappedFile archive(*request.launcherArchive);
    manifest.launcher = LauncherInfo{request.launcherVersion, CDC::sha256(archive.bytes()),
                                     static_cast<std::int64_t>(archive.bytes().size())};
    store.put(manifest.launcher->h, archive.bytes());
  }

  // Every object is in place and durable before the manifest names it.
  store.commit();
  writeFileAtomically(request.storeDir / "manifest.json", encodeManifest(manifest));
  summary.newObjects = store.newObjects();
  summary.newBytes = store.newBytes();
  return summary;
}

}  // namespace quill
