#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "chunking/file_digest.h"
#include "engine/core/disk_room.h"
#include "engine/core/launcher_error.h"
#include "engine/core/root_places.h"
#include "engine/install/installer.h"
#include "engine/install/previous_build.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/file_system_facts.h"
#include "platform/folder_sweep.h"
#include "platform/parallel_ranges.h"
#include "platform/temporary_file.h"
#include "platform/utf8_path.h"

namespace quill {
namespace {

// The size of the blocks that files take whole on the folder's file system; 4096 when
// it cannot tell.
std::int64_t blockSizeAt(int folder) { return blockSizeOn(folder).value_or(4096); }

// Renames of staged files over their places at once, and how many go to a thread at a time.
constexpr std::size_t renameThreads = 8;
constexpr std::size_t renameRange = 32;

// Makes every write to the root's file system durable: one flush for all the files an
// install places, where a sync per file would cost a device flush each.
void syncFileSystem(const RootFolder& folders) { syncFileSystemOf(folders.fd(), folders.path()); }

// The open folder of the application folder's subfolder that files are placed in (made
// where missing, or only found: an empty one where there is none), reopened only when
// the folder changes (files come sorted by path).
class PlaceCursor {
 public:
  enum class Missing { make, none };
  PlaceCursor(const RootFolder& folders, const std::string& app, Missing missing = Missing::make)
      : folders_(folders), app_(app), missing_(missing) {}
  const UniqueFd& folderOf(std::string_view folder) {
    if (!opened_ || folder != name_) {
      name_ = folder;
      opened_ = true;
      const std::string path = app_ + "/" + name_;
      fd_ = missing_ == Missing::make ? folders_.makeFolders(path) : folders_.findFolder(path).value_or(UniqueFd());
    }
    return fd_;
  }

 private:
  const RootFolder& folders_;
  const std::string& app_;
  const Missing missing_;
  bool opened_ = false;
  std::string name_;
  UniqueFd fd_;
};

// A copy of `source` placed at its file's name in `destination` with the build's mode: a
// new file beside the place, synced and renamed over it, so the old inode is never
// written. Its status, for the stamp.
FileStatus placeCopy(int destination, int source, const Placement& placement, const std::string& shown) {
  const ManifestFile& file = *placement.file;
  // Named apart from the file: a name may already be as long as names can be.
  TemporaryFile copy(destination, ".quill-", ".part");
  copyContent(source, 0, copy.fd(), 0, file.s, file.p);
  copy.setMode(placement.mode);
  copy.commit(destination, std::string(splitLast(file.p).second));
  return statusOfOpen(copy.fd(), pathFromUtf8(shown));
}

// What the plan needs to know of each applied file's staged copy (in `stagedFolder`)
// and of its place.
std::vector<AppliedFileFound> foundOnDisk(const RootFolder& root, const std::string& app, const FileList& applied,
                                          int stagedFolder) {
  std::vector<AppliedFileFound> found(applied.size());
  PlaceCursor places(root, app, PlaceCursor::Missing::none);
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const ManifestFile& file = *applied[i];
    // A staged file that is not there fails when it is opened to be placed.
    if (const auto staged = statusAt(stagedFolder, file.h.hex())) {
      found[i].stagedLinked = staged->names > 1;
      found[i].stagedMode = staged->permissions;
    }
    const auto [folder, name] = splitLast(file.p);
    const UniqueFd& placeFolder = places.folderOf(folder);
    if (!placeFolder) continue;
    if (const auto there = statusAt(placeFolder.get(), std::string(name)); there && there->regular()) {
      found[i].placedSize = there->size;
    }
  }
  return found;
}

}  // namespace

FileStamps Installer::readStamps(const std::vector<ManifestFile>& files) const {
  try {
    return record_.readStamps(files);
  } catch (const std::exception& error) {
    // Read whole a moment ago; without its stamps every file is only read again.
    events_.log(std::string("could not read the stamps of installed.json again: ") + error.what());
    return FileStamps(files);
  }
}

void Installer::resume(const InstalledCheck& check) {
  const std::optional<Manifest> cut = staging_.journal();
  // No install was cut short (or its note is unreadable: the run starts afresh).
  if (!cut) return;
  try {
    InstalledCheck::Result checked =
        check.check(*cut, state() ? state()->head.app : std::string(), readStamps(cut->files));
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

void Installer::finish(const Manifest& manifest, FileStamps stamps, const FileList& applied,
                       const FileList& modeChanged) {
  if (!stamps.of(manifest.files)) {
    if (!stamps.empty()) throw std::logic_error("the install was given stamps of another list of files");
    stamps = FileStamps(manifest.files);
  }
  const std::string app = RootPlaces::appName(manifest);
  // A link where the application folder should be is replaced by a real folder here.
  const UniqueFd appFolder = root_.makeFolders(app);
  UniqueFd stagedFolder = applied.empty() ? UniqueFd() : staging_.filesFolder();
  const InstallPlan plan = planInstall(applied, foundOnDisk(root_, app, applied, stagedFolder.get()), modeChanged,
                                       blockSizeAt(appFolder.get()), executableBits);
  if (plan.room > 0) ensureRoom(appFolder.get(), plan.room);
  // The build is noted before the game folder changes (sweeping included), so that a
  // run cut short is completed by the next one.
  if (!records(manifest) || staging_.hasJournal() || !modeChanged.empty()) staging_.noteInstall(manifest);

  // Every file is staged whole by now; work files that earlier runs left would only be
  // written to disk by the sync below, for nothing.
  staging_.removeChunks();
  const std::int64_t keptStrays = keepReplaced(manifest, plan.room, appFolder.get());
  placeStaged(app, plan, stagedFolder.get(), stamps);
  // Closed before the record clears staging: Windows removes no folder that is open
  // where its file system lacks POSIX semantics.
  stagedFolder.reset();
  placeAgain(app, plan, stamps);
  // Every rename (and every folder made) is on disk before installed.json names the build.
  if (!plan.placements.empty()) syncFileSystem(root_);

  std::vector<std::string_view> keep;
  keep.reserve(manifest.files.size());
  for (const ManifestFile& file : manifest.files) keep.emplace_back(file.p);
  std::sort(keep.begin(), keep.end());
  if (const std::int64_t removed = sweepStrays(appFolder.get(), "", keep) + keptStrays; removed > 0) {
    events_.log("removed " + std::to_string(removed) + " files not in this build");
  }
  record(manifest, std::move(stamps));
}

void Installer::placeStaged(const std::string& app, const InstallPlan& plan, int stagedFolder,
                            FileStamps& stamps) const {
  // The copies are made while the staged files are still there; the staged files that
  // are renamed go over their places once one flush has made them all durable.
  PlaceCursor copies(root_, app);
  std::vector<const Placement*> moves;
  for (const Placement& placement : plan.placements) {
    if (placement.action == Placement::Action::copyInstalled) continue;
    const ManifestFile& file = *placement.file;
    // Opened where the folder is already open: a game of many files pays per file.
    std::optional<UniqueFd> opened = openRegularAt(stagedFolder, file.h.hex());
    const UniqueFd staged = opened ? std::move(*opened) : root_.openRegular(RootPlaces::stagedFileName(file.h));
    if (placement.action == Placement::Action::copyStaged) {
      const FileStatus placed =
          placeCopy(copies.folderOf(splitLast(file.p).first).get(), staged.get(), placement, shownPath(app, file));
      stampOf(placed, file, stamps);
      continue;
    }
    const FileStatus info = statusOfOpen(staged.get(), RootPlaces::stagedFileName(file.h));
    if (placement.setMode) setPermissions(staged.get(), placement.mode, RootPlaces::stagedFileName(file.h));
    stampOf(info, file, stamps);  // neither the mode nor a rename changes the time
    moves.push_back(&placement);
  }
  if (moves.empty()) return;
  syncFileSystem(root_);
  moveStaged(app, moves, stagedFolder, stamps);
}

void Installer::moveStaged(const std::string& app, const std::vector<const Placement*>& moves, int stagedFolder,
                           FileStamps& stamps) const {
  // A rename over an installed file frees the old file's blocks, which on a disk that
  // discards freed blocks waits for the device: renames run on a few threads at once,
  // each over files of a few folders. The order does not matter: every file is durable
  // already, and the journal completes an install cut short.
  struct Copied {
    std::size_t move = 0;
    FileStatus placed;
  };
  std::vector<std::vector<Copied>> copied((moves.size() + renameRange - 1) / renameRange);
  forRangesInParallel(moves.size(), renameThreads, renameRange, [&](std::size_t first, std::size_t last) {
    PlaceCursor places(root_, app);
    for (std::size_t m = first; m < last; ++m) {
      const ManifestFile& file = *moves[m]->file;
      const int destination = places.folderOf(splitLast(file.p).first).get();
      try {
        renameReplacing(stagedFolder, file.h.hex(), destination, std::string(splitLast(file.p).second));
      } catch (const std::system_error& error) {
        // The game folder lies on another file system than staging: copied instead.
        if (error.code() != std::errc::cross_device_link) throw;
        const UniqueFd staged = root_.openRegular(RootPlaces::stagedFileName(file.h));
        copied[first / renameRange].push_back({m,
                                               placeCopy(destination, staged.get(), *moves[m], shownPath(app, file))});
      }
    }
  });
  for (const std::vector<Copied>& range : copied) {
    for (const Copied& copy : range) stampOf(copy.placed, *moves[copy.move]->file, stamps);
  }
}

void Installer::placeAgain(const std::string& app, const InstallPlan& plan, FileStamps& stamps) const {
  // Another name may share the inode (a hard link the player made): its mode is not
  // changed in place; a copy with the build's mode replaces the name.
  PlaceCursor places(root_, app);
  for (const Placement& placement : plan.placements) {
    if (placement.action != Placement::Action::copyInstalled) continue;
    const ManifestFile& file = *placement.file;
    const int folder = places.folderOf(splitLast(file.p).first).get();
    const std::optional<UniqueFd> installed = openRegularAt(folder, std::string(splitLast(file.p).second));
    if (!installed) {
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                              "cannot open " + shownPath(app, file));
    }
    stampOf(placeCopy(folder, installed->get(), placement, shownPath(app, file)), file, stamps);
  }
}

std::int64_t Installer::keepReplaced(const Manifest& manifest, std::int64_t room, int appFolder) const {
  if (!state() || records(manifest) || options_.keepPrevious == 0) return 0;
  try {
    const std::string bytes =
        readAll(root_.openRegular(RootPlaces::stateName).get(), root_.path() / RootPlaces::stateName);
    const InstalledState installed = decodeInstalledState(bytes);
    const std::int64_t free = std::max<std::int64_t>(0, freeBytesAt(appFolder) - room);
    const std::int64_t budget = std::min(options_.keepPrevious.value_or(free / 10), free);
    return PreviousBuild(root_).keep(bytes, installed, manifest, budget).strays;
  } catch (const std::exception& error) {
    // Going back then needs the server; the update itself goes on.
    events_.log(std::string("could not keep the build being replaced: ") + error.what());
    return 0;
  }
}

void Installer::stampOf(const FileStatus& info, const ManifestFile& file, FileStamps& stamps) {
  stamps.set(file, Stamp{file.h, file.s, mtime(info)});
}

std::string Installer::shownPath(const std::string& app, const ManifestFile& file) const {
  return utf8Of(root_.path() / pathFromUtf8(app) / pathFromUtf8(file.p));
}

void Installer::record(const Manifest& manifest, FileStamps stamps) {
  const std::optional<RecordedBuild>& state = record_.build();
  const std::optional<std::string> oldApp = state && RootPlaces::appName(state->head) != RootPlaces::appName(manifest)
                                                ? std::optional(RootPlaces::appName(state->head))
                                                : std::nullopt;
  // Where manifests are signed, the highest build installed here is kept: a signed
  // older build must say it is a rollback, whatever was installed since, unless the
  // player chose it.
  std::optional<std::int64_t> highestBuild;
  if (!options_.trustedKeys.empty()) {
    highestBuild = state && !chosen_ ? std::max(highestBuildOf(*state), manifest.build) : manifest.build;
  }
  writeFileAtomically(root_.path() / RootPlaces::stateName,
                      [&](const ContentSink& sink) { encodeInstalledState(manifest, stamps, highestBuild, sink); });
  record_.replaced(recordedBuildOf(manifest, highestBuild));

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
