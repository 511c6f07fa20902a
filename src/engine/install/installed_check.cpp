#include <algorithm>
#include <stdexcept>

#include "chunking/file_digest.h"
#include "engine/core/root_places.h"
#include "engine/install/folder_cursor.h"
#include "engine/install/installed_check.h"
#include "platform/cancelled.h"
#include "platform/file_status.h"
#include "platform/parallel_ranges.h"

namespace quill {
namespace {

// Files read and hashed at once by the check, and how many go to a thread at a time.
constexpr std::size_t rehashThreads = 8;
constexpr std::size_t rehashRange = 16;
// Files whose status is asked at once, in blocks of so many (what the check holds).
constexpr std::size_t statusThreads = 8;
constexpr std::size_t statusRange = 64;
constexpr std::size_t statusBlock = 4096;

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

// Where the result's lists ended before reads found after the walk were added to them.
struct ListEnds {
  std::ptrdiff_t fetch = 0;
  std::ptrdiff_t modeChanged = 0;
};
ListEnds endsOf(const InstalledCheck::Result& result) {
  return {std::ssize(result.fetch), std::ssize(result.modeChanged)};
}
// What was added since `ends` joins the lists in manifest order: the lists point into the
// manifest's files, whose addresses follow that order.
void joinInOrder(InstalledCheck::Result& result, ListEnds ends) {
  std::inplace_merge(result.fetch.begin(), result.fetch.begin() + ends.fetch, result.fetch.end());
  std::inplace_merge(result.modeChanged.begin(), result.modeChanged.begin() + ends.modeChanged,
                     result.modeChanged.end());
}

}  // namespace

InstalledCheck::Result InstalledCheck::check(const Manifest& manifest, std::string_view installedApp, FileStamps prior,
                                             std::stop_token stop) const {
  if (!prior.of(manifest.files) && !prior.empty()) {
    throw std::logic_error("the check was given stamps of another list of files");
  }
  const std::string app = RootPlaces::appName(manifest);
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
  std::vector<ToHash> toHash;    // the other files to read and hash, in order

  Result result;
  // The last install's stamps become the result's as the files are checked: each is
  // taken out, and put back only when its file is intact.
  const bool priorHolds = installedApp == manifest.app && prior.of(manifest.files);
  result.stamps = priorHolds ? std::move(prior) : FileStamps(manifest.files);
  std::vector<std::optional<FileStatus>> statuses;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (i % statusBlock == 0) statuses = statusesOf(app, manifest.files, i);
    const ManifestFile& file = manifest.files[i];
    std::optional<Stamp> known;
    if (const Stamp* stamp = result.stamps.find(file)) known = *stamp;
    result.stamps.erase(file);
    const std::optional<FileStatus>& info = statuses[i % statusBlock];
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
    toHash.push_back({&file, found});
  }
  // A verifying check's reads end at a stop.
  takeRehashed(app, toHash, passed, verifyAll_ ? stop : std::stop_token(), result);
  takeChunkedReads(reads.finish(), rehashed, result);
  if (progress) progress->finish();
  return result;
}

std::vector<std::optional<FileStatus>> InstalledCheck::statusesOf(const std::string& app,
                                                                  const std::vector<ManifestFile>& files,
                                                                  std::size_t first) const {
  // Asked on a few threads at once: a cold disk answers several in the time of one, and
  // a game of many files spends its check here.
  std::vector<std::optional<FileStatus>> statuses(std::min(statusBlock, files.size() - first));
  forRangesInParallel(statuses.size(), statusThreads, statusRange, [&](std::size_t from, std::size_t to) {
    FolderCursor folders(root_, app);
    for (std::size_t i = from; i < to; ++i) {
      const auto [folderName, fileName] = splitLast(files[first + i].p);
      if (const auto& at = folders.at(folderName)) statuses[i] = statusAt(at->get(), std::string(fileName));
    }
  });
  return statuses;
}

void InstalledCheck::takeRehashed(const std::string& app, const std::vector<ToHash>& toHash,
                                  const std::function<void(const ManifestFile&)>& passed, std::stop_token stop,
                                  Result& result) const {
  // Read on a few threads at once: a cold disk answers several reads in the time of one.
  std::vector<char> intact(toHash.size());
  forRangesInParallel(toHash.size(), rehashThreads, rehashRange, [&](std::size_t first, std::size_t last) {
    FolderCursor folders(root_, app);
    for (std::size_t i = first; i < last; ++i) {
      if (stop.stop_requested()) throw Cancelled();
      const auto [folderName, fileName] = splitLast(toHash[i].file->p);
      const auto& at = folders.at(folderName);
      intact[i] = at && rehashIntact(*at, std::string(fileName), *toHash[i].file);
      passed(*toHash[i].file);
    }
  });
  const ListEnds ends = endsOf(result);
  for (std::size_t i = 0; i < toHash.size(); ++i) {
    const ManifestFile& file = *toHash[i].file;
    if (intact[i]) {
      result.stamps.set(file, Stamp{file.h, file.s, toHash[i].found.m});
      noteMode(file, toHash[i].found, result);
    } else {
      result.fetch.push_back(&file);
    }
  }
  joinInOrder(result, ends);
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
  const ListEnds ends = endsOf(result);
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
  joinInOrder(result, ends);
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
