#include <algorithm>
#include <stdexcept>

#include "chunking/file_digest.h"
#include "engine/core/root_places.h"
#include "engine/install/installed_check.h"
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

std::int64_t buildSize(const Manifest& manifest) {
  std::int64_t size = 0;
  for (const ManifestFile& file : manifest.files) size += file.s;
  return size;
}

}  // namespace

InstalledCheck::Result InstalledCheck::check(const Manifest& manifest, std::string_view installedApp, FileStamps prior,
                                             std::stop_token stop) const {
  if (!prior.of(manifest.files) && !prior.empty()) {
    throw std::logic_error("the check was given stamps of another list of files");
  }
  const std::string app = RootPlaces::appName(manifest);
  FolderCursor folders(root_, app);
  std::optional<HashProgress> progress;
  if (verifyAll_) progress.emplace(buildSize(manifest), progressInterval_, events_, texts_, stop);
  const auto passed = [&](const ManifestFile& file) {
    if (progress) progress->add(file.s);
  };
  // Chunked files are read beside the rest, two at a time: a large file's read then
  // never waits for another's.
  ChunkedReads reads(root_, progress ? std::function<void(std::size_t)>([&](std::size_t bytes) {
                       progress->add(static_cast<std::int64_t>(bytes));
                     })
                                     : nullptr);
  std::vector<OnDisk> rehashed;  // of each chunked file handed to `reads` to hash, in order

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
      if (info && info->regular()) {
        noteEarlier(file, *info, known, result);
        // Fetched whatever it holds, but planning takes chunks from it.
        if (file.chunked() && !staging_.isStaged(file)) reads.cut(file, app + "/" + file.p);
      }
      result.fetch.push_back(&file);
      passed(file);
      continue;
    }
    const OnDisk found{mtime(*info), executableBits_ && info->ownerExecutable() != file.executable()};
    if (trusted(file, found.m, known, result)) {
      noteMode(file, found, result);
      passed(file);
      continue;
    }
    ++result.rehashed;
    if (file.chunked()) {
      reads.hash(file, app + "/" + file.p);
      rehashed.push_back(found);
      continue;
    }
    if (rehashIntact(*at, name, file)) {
      result.stamps.set(file, Stamp{file.h, file.s, found.m});
      noteMode(file, found, result);
    } else {
      result.fetch.push_back(&file);
    }
    passed(file);
  }
  takeChunkedReads(reads.finish(), rehashed, result);
  if (progress) progress->finish();
  return result;
}

bool InstalledCheck::trusted(const ManifestFile& file, double m, const std::optional<Stamp>& known,
                             Result& result) const {
  // A file whose size, time and digest are those of its stamp is trusted unread. A
  // verifying run trusts no stamp.
  if (!verifyAll_ && known && known->h == file.h && known->s == file.s && known->m == m) {
    result.stamps.set(file, *known);
    return true;
  }
  if (known && known->s == file.s && known->m == m && known->h != file.h) result.earlier.emplace(file.p, *known);
  return false;
}

bool InstalledCheck::rehashIntact(const UniqueFd& folder, const std::string& name, const ManifestFile& file) {
  try {
    if (const auto opened = openRegularAt(folder.get(), name)) return sha256Of(opened->get()) == file.h;
  } catch (const std::system_error&) {
    // Unreadable: fetched again like a changed file.
  }
  return false;
}

void InstalledCheck::noteMode(const ManifestFile& file, const OnDisk& found, Result& result) {
  // Intact bytes under the wrong executable bit: placed again, never fetched.
  if (found.modeDiffers) result.modeChanged.push_back(&file);
}

void InstalledCheck::takeChunkedReads(std::vector<ChunkedReads::Read> reads, const std::vector<OnDisk>& rehashed,
                                      Result& result) {
  // What the reads found joins the lists in manifest order: the lists point into the
  // manifest's files, whose addresses follow that order.
  const auto fetchedBefore = static_cast<std::ptrdiff_t>(result.fetch.size());
  const auto placedBefore = static_cast<std::ptrdiff_t>(result.modeChanged.size());
  auto onDisk = rehashed.begin();
  for (ChunkedReads::Read& read : reads) {
    const ManifestFile& file = *read.file;
    if (read.hashed) {
      const OnDisk& at = *onDisk++;
      if (read.digest && *read.digest == file.h) {
        result.stamps.set(file, Stamp{file.h, file.s, at.m});
        noteMode(file, at, result);
        continue;
      }
      result.fetch.push_back(&file);
    }
    // A copy that is fetched: planning need not read it again.
    if (read.index) result.installed.insert_or_assign(file.p, std::move(*read.index));
  }
  std::inplace_merge(result.fetch.begin(), result.fetch.begin() + fetchedBefore, result.fetch.end());
  std::inplace_merge(result.modeChanged.begin(), result.modeChanged.begin() + placedBefore, result.modeChanged.end());
}

void InstalledCheck::log(const Manifest& manifest, const Result& result) const {
  const auto toFetch = static_cast<std::int64_t>(result.fetch.size());
  events_.log("check: " + std::to_string(static_cast<std::int64_t>(manifest.files.size()) - toFetch) +
              " files up to date, " + std::to_string(toFetch) + " to fetch (re-hashed " +
              std::to_string(result.rehashed) + ")");
  if (verifyAll_) {
    events_.log("verify: " + std::to_string(manifest.files.size()) + " files checked, " + std::to_string(toFetch) +
                " to repair");
  }
}

}  // namespace quill
