#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/event_sink.h"
#include "engine/install/install_record.h"
#include "engine/install/installed_check.h"
#include "engine/plans/install_plan.h"
#include "engine/staging/staging_area.h"
#include "engine/updater_options.h"
#include "formats/recorded_build.h"
#include "formats/records.h"
#include "platform/file_status.h"
#include "platform/root_folder.h"

namespace quill {

// Places a staged build in the game folder and keeps the record of what is installed
// (installed.json, read through an InstallRecord). What goes where is planned first
// (InstallPlan), from what is found on disk; the plan is carried out in the order that
// keeps the game one build through crashes and power cuts:
//  1. the disk is known to have room for the copies;
//  2. the build is noted in staging's journal, synced with its folder, so an install cut
//     short is completed by the next run (`resume`) before anything else;
//  3. a digest that several paths share is copied for all but the last of them, and a
//     staged file that another name links to is copied too (a new file beside the
//     place, synced, renamed); then one sync of the file system makes every other staged
//     file durable and each is renamed over its place (several at once: the order does
//     not matter once all are durable); an intact file whose executable bit alone is
//     wrong (where files carry one) is copied from itself the same way; the old inode is
//     never written;
//  4. the file system is synced again, so that every rename is on disk;
//  5. strays (what the build does not list) are swept; installed.json is written last
//     (temporary sibling, sync, rename, sync of the root);
//  6. the journal goes, then staging.
// installed.json is the one file written by path, not through the root folder: it is
// replaced through a temporary sibling named by mkstemp and one rename, which has no
// component but the root and the name itself and does not follow a link at the name (a
// folder standing there makes the install fail).
//
// Errors: std::system_error from the disk, NoSpaceError before anything changes when
// the room is lacking; the record stays the old one. When renames fail, the one of the
// earliest file in the plan's order is thrown, once every other rename has been tried.
// Threads: the run's thread only; the renames run on threads of its own as well, all
// ended before `finish` returns.
class Installer {
 public:
  Installer(const UpdaterOptions& options, const StagingArea& staging, const EventSink& events)
      : options_(options), staging_(staging), root_(staging.root()), events_(events), record_(root_) {}

  // The record as last read or written; nothing when the game counts as not installed.
  const std::optional<RecordedBuild>& state() const { return record_.build(); }
  // Whether the record names exactly `manifest`.
  bool records(const Manifest& manifest) const { return record_.names(manifest); }
  // Reads installed.json; missing, unreadable or malformed counts as not installed.
  void loadState() { record_.read(); }
  // The record's stamps of `files`, read from installed.json when a check is about to
  // spend them (a game of many files has a lot of them); none when it cannot be read any
  // more.
  FileStamps readStamps(const std::vector<ManifestFile>& files) const;
  // The recorded manifest with its files, read from installed.json now (what is
  // installed, to verify without the server); nothing without a record. Throws what
  // reading or decoding the file throws.
  std::optional<Manifest> readRecordedManifest() const { return record_.readManifest(); }

  // Installs `applied` from staging, places `modeChanged` (intact files whose executable
  // bit is not the build's) again from their own bytes with the build's mode, and
  // records `manifest` with `stamps` (those of the files found intact: a table of its
  // files, or an empty one; else std::logic_error) and the stamps of the placed files;
  // see above.
  void finish(const Manifest& manifest, FileStamps stamps, const FileList& applied, const FileList& modeChanged = {});
  // The builds recorded from now on are the player's own choice, made on this run: the
  // highest build installed (highest_build, where manifests are signed) becomes theirs,
  // lower or not, so that what the chosen channel offers next is held to it.
  void recordAsChosen(bool chosen) { chosen_ = chosen; }
  // Completes an install cut short, when the journal names one whose files are staged;
  // logs instead of throwing.
  void resume(const InstalledCheck& check);

  // The installed game application, when the record names one whose Contents/MacOS holds
  // anything and no install is half done.
  std::optional<std::filesystem::path> installedApp() const { return record_.installedApp(); }

 private:
  // Carries out the plan's placements from staging: copies first, then (after one sync)
  // the renames.
  void placeStaged(const std::string& app, const InstallPlan& plan, int stagedFolder, FileStamps& stamps) const;
  void moveStaged(const std::string& app, const std::vector<const Placement*>& moves, int stagedFolder,
                  FileStamps& stamps) const;
  void placeAgain(const std::string& app, const InstallPlan& plan, FileStamps& stamps) const;
  // Moves what installing `manifest` replaces aside, within the budget the options and
  // the free space beyond `room` allow; returns how many of the kept files the build
  // does not list (the sweep would have counted them).
  std::int64_t keepReplaced(const Manifest& manifest, std::int64_t room, int appFolder) const;
  static void stampOf(const FileStatus& info, const ManifestFile& file, FileStamps& stamps);
  std::string shownPath(const std::string& app, const ManifestFile& file) const;
  // Writes installed.json and clears the journal, staging and an old application folder.
  void record(const Manifest& manifest, FileStamps stamps);

  const UpdaterOptions& options_;
  const StagingArea& staging_;
  const RootFolder& root_;
  const EventSink& events_;
  InstallRecord record_;
  bool chosen_ = false;
};

}  // namespace quill
