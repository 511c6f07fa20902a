#include <sys/stat.h>

#include "chunking/file_digest.h"
#include "engine/updater.h"

namespace quill {
namespace {

// The stamps of the last install, looked up in path order: manifests and stamps are
// both sorted by path, so the next stamp is usually the one after the last match; a
// search is the fallback.
class PriorStamps {
 public:
  explicit PriorStamps(const Updater::Stamps& stamps) : stamps_(stamps), next_(stamps.begin()) {}

  const Stamp* find(const std::string& p) {
    if (next_ != stamps_.end() && next_->first == p) return &(next_++)->second;
    const auto found = stamps_.find(p);
    if (found == stamps_.end()) return nullptr;
    next_ = std::next(found);
    return &found->second;
  }

 private:
  const Updater::Stamps& stamps_;
  Updater::Stamps::const_iterator next_;
};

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

std::pair<std::vector<ManifestFile>, Updater::Stamps> Updater::check(const Manifest& manifest) const {
  static const Stamps none;
  PriorStamps prior(state_ && state_->manifest.app == manifest.app ? state_->stamps : none);
  FolderCursor folders(rootFolder(), appName(manifest));

  std::vector<ManifestFile> fetch;
  Stamps stamps;
  std::int64_t rehashed = 0;
  for (const ManifestFile& file : manifest.files) {
    const auto [folderName, fileName] = splitLast(file.p);
    const auto& at = folders.at(folderName);
    const std::string name(fileName);
    const auto info = at ? statusAt(at->get(), name) : std::nullopt;
    // A link, FIFO, device or folder where the file should be counts as missing, and
    // a file whose executable bit is not the build's is placed again.
    if (!info || !S_ISREG(info->st_mode) || info->st_size != file.s ||
        ((info->st_mode & S_IXUSR) != 0) != file.executable()) {
      fetch.push_back(file);
      continue;
    }
    const double m = mtime(*info);
    // A file whose size and time are those of its stamp still holds what it was
    // installed with: this build's bytes (its stamp is kept; manifests list files
    // sorted by path, so the new stamps are appended at the end), or another build's,
    // which no hashing can turn into this one's.
    // A verifying run trusts no stamp.
    const Stamp* known = prior.find(file.p);
    if (!options_.verifyAll && known && known->s == file.s && known->m == m) {
      if (known->h != file.h) {
        fetch.push_back(file);
        continue;
      }
      stamps.emplace_hint(stamps.end(), file.p, *known);
      continue;
    }
    ++rehashed;
    try {
      if (const auto opened = openRegularAt(at->get(), name); opened && sha256Of(opened->get()) == file.h) {
        stamps.emplace_hint(stamps.end(), file.p, Stamp{file.h, file.s, m});
        continue;
      }
    } catch (const std::system_error&) {
      // Unreadable: fetched again like a changed file.
    }
    fetch.push_back(file);
  }

  const auto toFetch = static_cast<std::int64_t>(fetch.size());
  log("check: " + std::to_string(static_cast<std::int64_t>(manifest.files.size()) - toFetch) + " files up to date, " +
      std::to_string(toFetch) + " to fetch (re-hashed " + std::to_string(rehashed) + ")");
  if (options_.verifyAll) {
    log("verify: " + std::to_string(manifest.files.size()) + " files checked, " + std::to_string(toFetch) +
        " to repair");
  }
  return {std::move(fetch), std::move(stamps)};
}

}  // namespace quill
