#include <sys/stat.h>

#include "chunking/file_digest.h"
#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "engine/installed_check.h"
#include "engine/root_places.h"

namespace quill {
namespace {

// Files of one folder follow each other in a sorted manifest: each folder is opened
// once, beneath the root and through no link, and its files are looked at from there.
class FolderCursor {
 public:
  FolderCursor(const RootFolder& root, std::string app) : root_(root), app_(std::move(app)) {}

  const std::optional<UniqueFd>& at(std::string_view name) {
    if (name != openedName_) {
      openedName_ = name;
      folder_ = root_.findFolder(app_ + (name.empty() ? "" : "/") + std::string(name));
    }
    return folder_;
  }

 private:
  const RootFolder& root_;
  const std::string app_;
  std::string openedName_ = "\n";  // no folder has this name
  std::optional<UniqueFd> folder_;
};

}  // namespace

// The stamps of the last install, taken out one by one in path order: manifests and
// stamps are both sorted by path, so the next stamp is usually the first one left; a
// search is the fallback. A stamp taken out keeps its allocation for the new set.
class InstalledCheck::PriorStamps {
 public:
  using Taken = InstalledCheck::Stamps::node_type;

  explicit PriorStamps(InstalledCheck::Stamps& stamps) : stamps_(stamps) {}

  Taken take(const std::string& p) {
    if (!stamps_.empty() && stamps_.begin()->first == p) return stamps_.extract(stamps_.begin());
    return stamps_.extract(p);
  }

 private:
  InstalledCheck::Stamps& stamps_;
};

namespace {

// A file to fetch whose installed copy is still what its stamp says: the earlier build's.
void noteEarlier(const ManifestFile& file, const struct stat& info, const InstalledCheck::Stamps::node_type& known,
                 InstalledCheck::Result& result) {
  if (known && known.mapped().s == info.st_size && known.mapped().m == mtime(info)) {
    result.earlier.emplace(file.p, known.mapped());
  }
}

}  // namespace

InstalledCheck::Result InstalledCheck::check(const Manifest& manifest, std::string_view installedApp,
                                            Stamps priorStamps) const {
  if (installedApp != manifest.app) priorStamps.clear();
  PriorStamps prior(priorStamps);
  const std::string app = RootPlaces::appName(manifest);
  FolderCursor folders(root_, app);

  Result result;
  for (const ManifestFile& file : manifest.files) {
    const auto [folderName, fileName] = splitLast(file.p);
    const auto& at = folders.at(folderName);
    const std::string name(fileName);
    const auto info = at ? statusAt(at->get(), name) : std::nullopt;
    // A link, FIFO, device or folder where the file should be counts as missing.
    if (!info || !S_ISREG(info->st_mode) || info->st_size != file.s) {
      if (info && S_ISREG(info->st_mode)) noteEarlier(file, *info, prior.take(file.p), result);
      result.fetch.push_back(&file);
      continue;
    }
    if (!intact(*at, name, app, file, mtime(*info), prior, result)) {
      result.fetch.push_back(&file);
      continue;
    }
    // Intact bytes under the wrong executable bit: placed again, never fetched.
    if (((info->st_mode & S_IXUSR) != 0) != file.executable()) result.modeChanged.push_back(&file);
  }
  return result;
}

bool InstalledCheck::intact(const UniqueFd& folder, const std::string& name, const std::string& app,
                            const ManifestFile& file, double m, PriorStamps& prior, Result& result) const {
  // A file whose size, time and digest are those of its stamp is trusted unread
  // (manifests list files sorted by path, so the new stamps are appended at the end).
  // A verifying run trusts no stamp.
  PriorStamps::Taken known = prior.take(file.p);
  if (!verifyAll_ && known && known.mapped().h == file.h && known.mapped().s == file.s && known.mapped().m == m) {
    result.stamps.insert(result.stamps.end(), std::move(known));
    return true;
  }
  if (known && known.mapped().s == file.s && known.mapped().m == m && known.mapped().h != file.h) {
    result.earlier.emplace(file.p, known.mapped());
  }
  ++result.rehashed;
  try {
    if (const auto opened = openRegularAt(folder.get(), name)) {
      if (rehash(opened->get(), app + "/" + file.p, file, result.installed) == file.h) {
        result.stamps.emplace_hint(result.stamps.end(), file.p, Stamp{file.h, file.s, m});
        return true;
      }
    }
  } catch (const std::system_error&) {
    // Unreadable: fetched again like a changed file.
  }
  return false;
}

std::string InstalledCheck::rehash(int fd, const std::string& relative, const ManifestFile& file,
                            InstalledChunks& installed) const {
  if (!file.chunked()) return sha256Of(fd);
  // Cut in the same read: a changed file's chunks are then known to planning, which
  // would otherwise read the whole file again.
  Sha256 whole;
  ChunkIndex index =
      chunkIndexOf(fd, root_.path() / relative, [&](std::span<const std::uint8_t> bytes) { whole.update(bytes); });
  std::string digest = encodeHex(whole.finish());
  if (digest != file.h) installed.insert_or_assign(file.p, std::move(index));
  return digest;
}

void InstalledCheck::log(const Manifest& manifest, const Result& result) const {
  const auto toFetch = static_cast<std::int64_t>(result.fetch.size());
  events_.log("check: " + std::to_string(static_cast<std::int64_t>(manifest.files.size()) - toFetch) + " files up to date, " +
      std::to_string(toFetch) + " to fetch (re-hashed " + std::to_string(result.rehashed) + ")");
  if (verifyAll_) {
    events_.log("verify: " + std::to_string(manifest.files.size()) + " files checked, " + std::to_string(toFetch) +
        " to repair");
  }
}

}  // namespace quill
