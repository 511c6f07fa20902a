#include <stdexcept>

#include "chunking/file_digest.h"
#include "chunking/local_chunk_index.h"
#include "engine/install/installed_check.h"
#include "engine/core/root_places.h"
#include "platform/file_status.h"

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

// A file to fetch whose installed copy is still what its stamp says: the earlier build's.
void noteEarlier(const ManifestFile& file, const FileStatus& info, const std::optional<Stamp>& known,
                 InstalledCheck::Result& result) {
  if (known && known->s == info.size && known->m == mtime(info)) result.earlier.emplace(file.p, *known);
}

}  // namespace

InstalledCheck::Result InstalledCheck::check(const Manifest& manifest, std::string_view installedApp,
                                            FileStamps prior) const {
  if (!prior.of(manifest.files) && !prior.empty()) {
    throw std::logic_error("the check was given stamps of another list of files");
  }
  const std::string app = RootPlaces::appName(manifest);
  FolderCursor folders(root_, app);

  Result result;
  // The last install's stamps become the result's as the files are checked: each is
  // taken out, and put back only when its file is intact.
  const bool priorHolds = installedApp == manifest.app && prior.of(manifest.files);
  result.stamps = priorHolds ? std::move(prior) : FileStamps(manifest.files);
  for (const ManifestFile& file : manifest.files) {
    std::optional<Stamp> known;
    if (const Stamp* stamp = result.stamps.find(file)) known = *stamp;
    result.stamps.erase(file);
    const auto [folderName, fileName] = splitLast(file.p);
    const auto& at = folders.at(folderName);
    const std::string name(fileName);
    const auto info = at ? statusAt(at->get(), name) : std::nullopt;
    // A link, FIFO, device or folder where the file should be counts as missing.
    if (!info || !info->regular() || info->size != file.s) {
      if (info && info->regular()) noteEarlier(file, *info, known, result);
      result.fetch.push_back(&file);
      continue;
    }
    if (!intact(*at, name, app, file, mtime(*info), known, result)) {
      result.fetch.push_back(&file);
      continue;
    }
    // Intact bytes under the wrong executable bit: placed again, never fetched.
    if (info->ownerExecutable() != file.executable()) result.modeChanged.push_back(&file);
  }
  return result;
}

bool InstalledCheck::intact(const UniqueFd& folder, const std::string& name, const std::string& app,
                            const ManifestFile& file, double m, const std::optional<Stamp>& known, Result& result) const {
  // A file whose size, time and digest are those of its stamp is trusted unread. A
  // verifying run trusts no stamp.
  if (!verifyAll_ && known && known->h == file.h && known->s == file.s && known->m == m) {
    result.stamps.set(file, *known);
    return true;
  }
  if (known && known->s == file.s && known->m == m && known->h != file.h) result.earlier.emplace(file.p, *known);
  ++result.rehashed;
  try {
    if (const auto opened = openRegularAt(folder.get(), name)) {
      if (rehash(opened->get(), app + "/" + file.p, file, result.installed) == file.h) {
        result.stamps.set(file, Stamp{file.h, file.s, m});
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
  DigestAndIndex read = digestAndChunkIndexOf(fd, root_.path() / relative);
  if (read.digest != file.h) installed.insert_or_assign(file.p, std::move(read.index));
  return std::move(read.digest);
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
