#include "publish/publisher.h"

#include <fcntl.h>

#include <system_error>

#include "chunking/cdc.h"
#include "formats/encode.h"
#include "formats/path_rules.h"
#include "platform/file_io.h"
#include "platform/install_lock.h"
#include "platform/mapped_file.h"
#include "publish/build_layout.h"
#include "publish/object_store.h"
#include "publish/store_lock.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Writes `text` to `path` atomically unless the file holds it already; whether it wrote.
bool writeIfChanged(const fs::path& path, const std::string& text) {
  try {
    if (readFile(path) == text) return false;
  } catch (const std::system_error&) {
    // Missing or unreadable: written.
  }
  fs::create_directories(path.parent_path());
  writeFileAtomically(path, text);
  return true;
}

}  // namespace

fs::path historyPath(const fs::path& store, std::int64_t build) {
  return store / storeBuilds / (std::to_string(build) + ".json");
}

PublishSummary publish(const PublishRequest& request, const PublishProgress& progress) {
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
  const StoreLock lock(request.storeDir);
  ObjectStore store(request.storeDir / storeObjects);
  PublishCounts counts;
  counts.files = std::ssize(sources);
  for (const SourceFile& source : sources) counts.bytes += static_cast<std::int64_t>(fs::file_size(source.path));
  for (const SourceFile& source : sources) {
    const MappedFile mapped(source.path);
    const auto bytes = mapped.bytes();
    ManifestFile file{source.p, static_cast<std::int64_t>(bytes.size()), CDC::sha256(bytes),
                      source.executable ? std::optional<bool>(true) : std::nullopt, std::nullopt};
    if (file.s >= CDC::chunkFilesFrom) {
      file.c.emplace();
      for (const ChunkSpan& span : CDC::chunks(bytes)) {
        const auto piece = bytes.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.length));
        file.c->push_back({CDC::sha256(piece), span.length});
        store.put(file.c->back().h, piece);
      }
    } else {
      store.put(file.h, bytes);
    }
    summary.bytes += file.s;
    manifest.files.push_back(std::move(file));
    ++counts.filesDone;
    counts.bytesDone += static_cast<std::int64_t>(bytes.size());
    counts.newObjects = store.newObjects();
    if (progress) progress(counts);
  }
  summary.files = std::ssize(manifest.files);

  if (request.launcherArchive) {
    const MappedFile archive(*request.launcherArchive);
    manifest.launcher = LauncherInfo{request.launcherVersion, CDC::sha256(archive.bytes()),
                                     static_cast<std::int64_t>(archive.bytes().size())};
    store.put(manifest.launcher->h, archive.bytes());
  }

  // Every object is in place and durable before a manifest names it.
  store.commit();
  const std::string text = encodeManifest(manifest);
  writeIfChanged(historyPath(request.storeDir, manifest.build), text);
  summary.manifestChanged = writeIfChanged(request.storeDir / storeManifest, text);
  summary.newObjects = store.newObjects();
  summary.newBytes = store.newBytes();
  return summary;
}

}  // namespace quill
