#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chunking/file_digest.h"
#include "engine/disk_room.h"
#include "engine/launcher_error.h"
#include "engine/installer.h"

#include "engine/manifest_trust.h"
#include "engine/root_places.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/file_io.h"
#include "platform/folder_entries.h"
#include "platform/folder_sweep.h"
#include "platform/temporary_file.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// For each applied file, whether it takes the staged file itself (the last path of its
// digest) rather than a copy of it.
std::vector<bool> takesStagedFile(const FileList& applied) {
  std::unordered_map<Digest, std::size_t> lastUse;
  for (std::size_t i = 0; i < applied.size(); ++i) lastUse[applied[i]->h] = i;
  std::vector<bool> takes(applied.size());
  for (std::size_t i = 0; i < applied.size(); ++i) takes[i] = lastUse[applied[i]->h] == i;
  return takes;
}

// Room for the copies among `applied` and of `placedAgain`, made one after another, each
// freeing the file it replaces: at most the growth of all of them plus one whole new
// file is needed at once; a staged file that is renamed into place needs none. Sizes
// are checked manifest sizes, whose sum fits in 64 bits.
std::int64_t roomNeeded(const RootFolder& folders, int appFolder, const std::string& app, const FileList& applied,
                        const std::vector<bool>& takesStaged, const FileList& placedAgain) {
  struct statvfs space {};
  const std::int64_t block =
      ::fstatvfs(appFolder, &space) == 0 && space.f_bsize > 0 ? static_cast<std::int64_t>(space.f_bsize) : 4096;
  // Files take whole blocks; the note, the record and folders take some more.
  const auto onDisk = [block](std::int64_t bytes) { return (bytes + block - 1) / block * block; };
  std::int64_t growth = std::int64_t{1} << 20;
  std::int64_t largest = 0;
  const auto copied = [&](const ManifestFile& file, std::int64_t old) {
    growth += std::max<std::int64_t>(block, onDisk(file.s) - old);
    largest = std::max(largest, onDisk(file.s));
  };
  for (std::size_t i = 0; i < applied.size(); ++i) {
    if (takesStaged[i]) continue;
    const ManifestFile& file = *applied[i];
    const auto there = folders.status(app + "/" + file.p);
    copied(file, there && S_ISREG(there->st_mode) ? onDisk(there->st_size) : 0);
  }
  for (const ManifestFile* file : placedAgain) copied(*file, onDisk(file->s));
  return growth + largest;
}

// Makes every write to the root's file system durable: one flush for all the files an
// install places, where a sync per file would cost a device flush each.
void syncFileSystem(const RootFolder& folders) { syncFileSystemOf(folders.fd(), folders.path()); }

// The open folder of the application folder's subfolder that files are placed in,
// reopened only when the folder changes (files come sorted by path).
class PlaceCursor {
 public:
  PlaceCursor(const RootFolder& folders, const std::string& app) : folders_(folders), app_(app) {}
  int folderOf(std::string_view folder) {
    if (!fd_ || folder != name_) {
      name_ = folder;
      fd_ = folders_.makeFolders(app_ + "/" + name_);
    }
    return fd_.get();
  }

 private:
  const RootFolder& folders_;
  const std::string& app_;
  std::string name_;
  UniqueFd fd_;
};

// The status of an open file, for the stamp of a file just placed.
struct stat statusOf(int fd, const std::string& shown) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail("cannot examine " + shown);
  return info;
}

// A copy of `source` placed at `file`'s name in `destination` with the build's mode: a
// new file beside the place, synced and renamed over it, so the old inode is never
// written. Its status, for the stamp.
struct stat placeCopy(int destination, int source, const ManifestFile& file, const std::string& shown) {
  // Named apart from the file: a name may already be as long as names can be.
  TemporaryFile copy(destination, ".quill-", ".part");
  copyContent(source, 0, copy.fd(), 0, file.s, file.p);
  copy.setMode(file.executable() ? 0755 : 0644);
  copy.commit(destination, std::string(splitLast(file.p).second));
  return statusOf(copy.fd(), shown);
}

// installed.json decoded by `decode` as it is read, in pieces: the record of a game of
// many files is large.
template <typename Decode>
auto readRecord(const RootFolder& root, const Decode& decode) {
  const UniqueFd file = root.openRegular(RootPlaces::stateName);
  const std::filesystem::path shown = root.path() / RootPlaces::stateName;
  struct stat info {};
  const std::optional<std::uint64_t> size =
      ::fstat(file.get(), &info) == 0 ? std::optional(static_cast<std::uint64_t>(info.st_size)) : std::nullopt;
  return decode([&](std::span<char> into) { return readSome(file.get(), into, shown); }, size);
}

}  // namespace

void Installer::loadState() {
  try {
    state_ = readRecord(root_, [](const JsonReader::Source& source, std::optional<std::uint64_t> size) {
      return decodeRecordedBuild(source, size);
    });
  } catch (const std::exception&) {
    // Missing, unreadable or malformed: the game counts as not installed.
    state_.reset();
  }
}

Installer::Stamps Installer::readStamps() const {
  if (!state_) return {};
  try {
    return readRecord(root_, [](const JsonReader::Source& source, std::optional<std::uint64_t> size) {
      return decodeRecordedStamps(source, size);
    });
  } catch (const std::exception& error) {
    // Read whole a moment ago; without its stamps every file is only read again.
    events_.log(std::string("could not read the stamps of installed.json again: ") + error.what());
    return {};
  }
}

std::optional<std::filesystem::path> Installer::installedApp() const {
  if (!state_) return std::nullopt;
  try {
    // While an install is noted but not completed the game is not one whole build.
    if (staging_.hasJournal()) return std::nullopt;
    const auto folder = root_.findFolder(RootPlaces::appName(state_->head) + "/Contents/MacOS");
    if (!folder || folderEntries(folder->get()).empty()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return root_.path() / RootPlaces::appName(state_->head);
}

void Installer::resume(const InstalledCheck& check) {
  const std::optional<Manifest> cut = staging_.journal();
  // No install was cut short (or its note is unreadable: the run starts afresh).
  if (!cut) return;
  try {
    InstalledCheck::Result checked = check.check(*cut, state_ ? state_->head.app : std::string(), readStamps());
    for (const ManifestFile* file : checked.fetch) {
      if (!staging_.intact(RootPlaces::stagedFileName(file->h), file->h, file->s)) {
        throw LauncherError(file->p + ": not staged");
      }
    }
    events_.log("completing the install of build " + std::to_string(cut->build) + " that was cut short");
    // Files the cut-short run placed may not be durable yet; they are before the
    // record names the build.
    syncFileSystem(root_);
    finish(*cut, std::move(checked.stamps), checked.fetch, checked.modeChanged);
  } catch (const std::exception& error) {
    events_.log(std::string("could not complete the install that was cut short: ") + error.what());
  }
}

void Installer::finish(const Manifest& manifest, Stamps stamps, const FileList& applied,
                       const FileList& modeChanged) {
  const std::string app = RootPlaces::appName(manifest);
  const RootFolder& folders = root_;
  // A link where the application folder should be is replaced by a real folder here.
  const UniqueFd appFolder = folders.makeFolders(app);
  const std::vector<bool> takesStaged = takesStagedFile(applied);
  if (!applied.empty() || !modeChanged.empty()) {
    ensureRoom(appFolder.get(), roomNeeded(folders, appFolder.get(), app, applied, takesStaged, modeChanged));
  }
  // The build is noted before the game folder changes (sweeping included), so that a
  // run cut short is completed by the next one.
  if (!records(manifest) || staging_.hasJournal() || !modeChanged.empty()) staging_.noteInstall(manifest);

  // Every file is staged whole by now; work files that earlier runs left would only be
  // written to disk by the sync below, for nothing.
  staging_.removeChunks();
  placeFiles(app, applied, takesStaged, stamps);
  placeAgain(app, modeChanged, stamps);
  // Every rename (and every folder made) is on disk before installed.json names the build.
  if (!applied.empty() || !modeChanged.empty()) syncFileSystem(folders);

  std::vector<std::string_view> keep;
  keep.reserve(manifest.files.size());
  for (const ManifestFile& file : manifest.files) keep.emplace_back(file.p);
  std::sort(keep.begin(), keep.end());
  if (const std::int64_t removed = sweepStrays(appFolder.get(), "", keep); removed > 0) {
    events_.log("removed " + std::to_string(removed) + " files not in this build");
  }
  record(manifest, std::move(stamps));
}

void Installer::placeFiles(const std::string& app, const FileList& applied,
                           const std::vector<bool>& takesStaged, Stamps& stamps) const {
  // A digest that several paths share is copied for all but its last path, and so is a
  // staged file that some other name links to: a new file beside the place, synced and
  // renamed, made while the staged file is still there. Every other staged file is
  // renamed over its place once one flush has made them all durable. Either way the old
  // file's inode is never written and the name holds one whole file at every moment.
  if (applied.empty()) return;
  PlaceCursor copies(root_, app);
  std::vector<std::size_t> moves;
  const UniqueFd stagedFolder = staging_.filesFolder();
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const ManifestFile& file = *applied[i];
    // Opened where the folder is already open: a game of many files pays per file.
    std::optional<UniqueFd> opened = openRegularAt(stagedFolder.get(), file.h.hex());
    const UniqueFd staged = opened ? std::move(*opened) : root_.openRegular(RootPlaces::stagedFileName(file.h));
    const struct stat info = statusOf(staged.get(), RootPlaces::stagedFileName(file.h));
    if (takesStaged[i] && info.st_nlink == 1) {
      const unsigned mode = file.executable() ? 0755 : 0644;
      if ((info.st_mode & 07777) != mode) setPermissions(staged.get(), mode, RootPlaces::stagedFileName(file.h));
      stampOf(info, file, stamps);  // neither the mode nor a rename changes the time
      moves.push_back(i);
    } else {
      const struct stat placed =
          placeCopy(copies.folderOf(splitLast(file.p).first), staged.get(), file, shownPath(app, file));
      stampOf(placed, file, stamps);
    }
  }
  if (moves.empty()) return;
  syncFileSystem(root_);
  moveStaged(app, applied, moves, stagedFolder.get(), stamps);
}

void Installer::moveStaged(const std::string& app, const FileList& applied, const std::vector<std::size_t>& moves,
                           int stagedFolder, Stamps& stamps) const {
  PlaceCursor places(root_, app);
  for (const std::size_t i : moves) {
    const ManifestFile& file = *applied[i];
    const int destination = places.folderOf(splitLast(file.p).first);
    try {
      renameReplacing(stagedFolder, file.h.hex(), destination, std::string(splitLast(file.p).second));
    } catch (const std::system_error& error) {
      // The game folder lies on another file system than staging: copied instead.
      if (error.code() != std::errc::cross_device_link) throw;
      const UniqueFd staged = root_.openRegular(RootPlaces::stagedFileName(file.h));
      stampOf(placeCopy(destination, staged.get(), file, shownPath(app, file)), file, stamps);
    }
  }
}

void Installer::placeAgain(const std::string& app, const FileList& modeChanged, Stamps& stamps) const {
  // Another name may share the inode (a hard link the player made): its mode is not
  // changed in place; a copy with the build's mode replaces the name.
  PlaceCursor places(root_, app);
  for (const ManifestFile* listed : modeChanged) {
    const ManifestFile& file = *listed;
    const int folder = places.folderOf(splitLast(file.p).first);
    const std::optional<UniqueFd> installed = openRegularAt(folder, std::string(splitLast(file.p).second));
    if (!installed) {
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                              "cannot open " + shownPath(app, file));
    }
    stampOf(placeCopy(folder, installed->get(), file, shownPath(app, file)), file, stamps);
  }
}

void Installer::stampOf(const struct stat& info, const ManifestFile& file, Stamps& stamps) {
  stamps.insert_or_assign(file.p, Stamp{file.h, file.s, mtime(info)});
}

std::string Installer::shownPath(const std::string& app, const ManifestFile& file) const {
  return (root_.path() / app / file.p).string();
}

void Installer::record(const Manifest& manifest, Stamps stamps) {
  const std::optional<std::string> oldApp =
      state_ && RootPlaces::appName(state_->head) != RootPlaces::appName(manifest)
          ? std::optional(RootPlaces::appName(state_->head))
          : std::nullopt;
  // Where manifests are signed, the highest build installed here is kept: a signed
  // older build must say it is a rollback, whatever was installed since.
  std::optional<std::int64_t> highestBuild;
  if (!options_.trustedKeys.empty()) {
    highestBuild = state_ ? std::max(highestBuildOf(*state_), manifest.build) : manifest.build;
  }
  writeFileAtomically(root_.path() / RootPlaces::stateName, [&](const ContentSink& sink) {
    encodeInstalledState(manifest, stamps, highestBuild, sink);
  });
  state_ = recordedBuildOf(manifest, highestBuild);

  // The new build is recorded; an old application folder that will not go is only clutter.
  if (oldApp) {
    try {
      root_.remove(*oldApp);
    } catch (const std::system_error& error) {
      events_.log(std::string("could not remove the old application: ") + error.what());
    }
  }
  staging_.clear();
}

}  // namespace quill
