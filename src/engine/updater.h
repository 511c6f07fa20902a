#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "engine/counter.h"
#include "engine/download_plan.h"
#include "engine/http_session.h"
#include "engine/outcome.h"
#include "engine/task_group.h"
#include "engine/update_event.h"
#include "engine/updater_options.h"
#include "formats/records.h"
#include "platform/install_lock.h"
#include "platform/root_folder.h"
#include "platform/temporary_file.h"
#include "texts/texts.h"

namespace quill {

// The update engine for one run on one install root.
//
// Use: a front end fills UpdaterOptions, makes an Updater, sets `emit` (and, for the
// window, `relaunchWindowed`), calls run() once, and afterwards reads installedApp()
// and the byte counts. run() never throws.
//
// A run, in order; each step below throws on failure and run() turns the throw into
// a log line, a final event and the outcome:
//   1. lock the root ("<root>/.lock"; held by another run: failed), clear what a
//      killed run left, read installed.json, announce the check, then complete an
//      install cut short;
//   2. fetch the manifest (twice at most); when it fails: offline with a playable
//      game, failed without;
//   3. replace this launcher when a newer one is published (ends the run as
//      relaunched; a failure is only logged); a build that needs a newer launcher: failed;
//   4. check the installed files against the manifest (a file whose stamp does not
//      vouch for it is read again);
//   5. download what is missing into staging (whole files and chunks, up to
//      `options().parallel` at once, each retried after the configured pauses) and
//      rebuild the chunked files there; when it fails the installed game is untouched:
//      offline with a playable game, failed without;
//   6. install from staging and record the build (see finish()).
// A failure in 4 or 6, and a full or read-only disk anywhere, ends the run failed.
//
// Threads: run() works on the caller's thread and, while downloading, on up to
// `options().parallel` worker threads of its own and two that rebuild files. `emit` is
// called from all of them, at times at once, and must be safe for that; events of one
// thread arrive in order. `relaunchWindowed` and `note` are called on the run's thread. Stopping `stop` cancels transfers
// and pauses; the run then ends as if the step it was in had failed, staging kept.
class Updater {
 public:
  using Stamps = std::map<std::string, Stamp>;
  // What the check of the installed files found.
  struct CheckResult {
    std::vector<ManifestFile> fetch;  // to download, in manifest order
    Stamps stamps;                    // of the files found intact
    // The chunk indexes of chunked files that were read and found changed, so that
    // planning need not read them again.
    InstalledChunks installed;
    std::int64_t rehashed = 0;  // files read and hashed
  };

  // The game's application folder when the manifest names none.
  static constexpr std::string_view defaultAppName = "Quillmoor.app";

  explicit Updater(UpdaterOptions options);

  const UpdaterOptions& options() const { return options_; }

  // The event sink; see "Threads" above. Does nothing until set.
  std::function<void(const UpdateEvent&)> emit = [](const UpdateEvent&) {};
  // Lines for the launcher's own log file only, never shown: the reasons behind what the
  // events say in their fixed words. Called on the run's thread. Does nothing until set.
  std::function<void(const std::string& line)> note = [](const std::string&) {};
  // Window only: starts the new launcher's bundle after a self-update; true when this
  // launcher is to quit.
  std::function<bool(const std::filesystem::path& bundle)> relaunchWindowed = [](const std::filesystem::path&) {
    return false;
  };

  // One whole update; see above.
  Outcome run(std::stop_token stop = {});

  // The installed game application, when the state names one whose Contents/MacOS holds
  // anything and no install is half done.
  std::optional<std::filesystem::path> installedApp() const;
  // Body bytes received in this run (manifest included), and those of the manifest.
  std::int64_t receivedBytes() const { return received_.value(); }
  std::int64_t manifestBytes() const { return manifestBytes_; }

  // Places under the root.
  std::filesystem::path stateURL() const { return options_.root / stateName; }
  std::filesystem::path gameDir() const { return options_.root / "game"; }
  std::filesystem::path stagingDir() const { return options_.root / "staging"; }
  std::filesystem::path stagedFiles() const { return options_.root / stagedFilesName; }
  std::filesystem::path stagedChunks() const { return options_.root / stagedChunksName; }
  std::filesystem::path appDir(const Manifest& manifest) const { return options_.root / appName(manifest); }
  // The same places relative to the root, as the root folder takes them.
  static constexpr std::string_view stateName = "installed.json";
  static constexpr std::string_view stagedFilesName = "staging/files";
  static constexpr std::string_view stagedChunksName = "staging/chunks";
  static constexpr std::string_view installJournalName = "staging/install.json";
  static std::string appName(const Manifest& manifest);  // "game/<app>"
  static std::string stagedFileName(const std::string& h) { return std::string(stagedFilesName) + "/" + h; }
  static std::string stagedChunkName(const std::string& h) { return std::string(stagedChunksName) + "/" + h; }

  // ---- For tests only: single steps of a run, driven one at a time. Front ends call
  // run() and nothing below.
  std::optional<InstalledState>& TEST_state() { return state_; }
  void TEST_log(const std::string& line) const { log(line); }
  std::optional<InstalledState> TEST_loadState() const { return loadState(); }
  Manifest TEST_fetchManifest(std::stop_token stop = {}) { return fetchManifest(stop); }
  std::pair<std::vector<ManifestFile>, Stamps> TEST_check(const Manifest& manifest) const {
    CheckResult result = check(manifest);
    logCheck(manifest, result);
    return {std::move(result.fetch), std::move(result.stamps)};
  }
  void TEST_download(const Manifest& manifest, const std::vector<ManifestFile>& todo, std::stop_token stop = {}) {
    download(manifest, todo, {}, stop);
  }
  std::int64_t TEST_fetchUnit(const Unit& unit, std::stop_token stop = {}) { return fetchUnit(unit, stop); }
  void TEST_assemble(const ManifestFile& file, std::string_view old) const {
    assemble(file, old, piecesOf(file, chunkIndexAt(old), {}))
        ->commit(rootFolder().makeFolders(stagedFilesName).get(), file.h, TemporaryFile::Durability::cache);
  }
  void TEST_finish(const Manifest& manifest, Stamps stamps, const std::vector<ManifestFile>& applied) {
    finish(manifest, std::move(stamps), applied);
  }
  std::optional<std::int32_t> TEST_selfUpdate(const LauncherInfo& launcher, std::stop_token stop = {}) {
    return selfUpdate(launcher, stop);
  }
  bool TEST_isStaged(const ManifestFile& file) const { return isStaged(file); }
  // ---- End of the members for tests.

 private:
  // Steps of run(), in run.cpp; each returns the outcome when the run ends there.
  std::optional<Outcome> lockRoot();
  void prepareRoot();
  std::optional<Outcome> fetchManifestStep(Manifest& manifest, std::stop_token stop);
  std::optional<Outcome> launcherStep(const Manifest& manifest, std::stop_token stop);
  Outcome updateFiles(const Manifest& manifest, bool wasInstalled, std::stop_token stop);
  Outcome upToDate(const Manifest& manifest, Stamps stamps);
  Outcome downloadFailed(const std::exception& error);
  Outcome failed(const std::exception& error);
  Outcome ready(const Manifest& manifest, const std::string& summary);

  // manifest_fetch.cpp: GET manifest.json and decode it; one retry after a pause, both
  // attempts within one time budget per server.
  Manifest fetchManifest(std::stop_token stop);
  // installed_check.cpp: what is intact and what must be fetched; logs nothing.
  CheckResult check(const Manifest& manifest) const;
  // The digest of an installed file the check reads; a chunked one is cut in the same
  // read, and its index kept in `installed` when it does not match.
  std::string rehash(int fd, const std::string& relative, const ManifestFile& file, InstalledChunks& installed) const;
  // The check's log line (and a verifying run's own).
  void logCheck(const Manifest& manifest, const CheckResult& result) const;
  // download.cpp: every file of `todo` whole in staging, or throws (Cancelled when stopped).
  // `installed` holds the chunk indexes the check already made.
  void download(const Manifest& manifest, const std::vector<ManifestFile>& todo, InstalledChunks installed,
                std::stop_token stop);
  // Fetches the plan's units while its rebuilds are carried out, each rebuilt file
  // staged in `stagedFolder` once every unit is in.
  void fetchAndRebuild(const DownloadPlan& plan, const std::string& app, const std::vector<ManifestFile>& todo,
                       int stagedFolder, std::stop_token stop);
  // The plan, from what staging holds intact and the chunk indexes of the installed
  // copies (those the check made in `installed`, the others made here and added).
  DownloadPlan planFor(const Manifest& manifest, const std::vector<ManifestFile>& todo,
                       InstalledChunks& installed) const;
  // Fetches the plan's units on a lane of `group` with progress events; `arrived` is
  // told of each on this thread, through `completions`.
  struct UnitCompletions;
  void fetchUnits(const DownloadPlan& plan, TaskGroup& group, UnitCompletions& completions,
                  const std::function<void(const Unit& unit)>& arrived);
  // unit_fetch.cpp: one unit into staging with its retries; its size.
  std::int64_t fetchUnit(const Unit& unit, std::stop_token stop);
  // assembly.cpp: a chunked file rebuilt in staging from its pieces: ranges of `old`
  // (its installed copy, relative to the root) and staged chunks. `awaitChunk`, when
  // given, is called with the digest of each piece read from staging before it is read,
  // so a rebuild can start while its chunks are still arriving; `stop` ends it between pieces. The
  // file comes back verified under its temporary name in `stagedFiles`, for the caller
  // to commit under its digest.
  std::unique_ptr<TemporaryFile> assemble(const ManifestFile& file, std::string_view old,
                                          const std::vector<Piece>& pieces,
                                          const std::function<void(const std::string& digest)>& awaitChunk = {},
                                          std::stop_token stop = {}) const;
  // install.cpp: installs the applied files from staging, sweeps what the build does
  // not list, records the build and clears staging, in the order that keeps the game
  // one build through crashes and power cuts:
  //  1. the disk is known to have room for the copies;
  //  2. the build is noted in staging ("install.json"), synced with its folder, so an
  //     install cut short is completed by the next run before anything else;
  //  3. a digest that several paths share is copied for all but the last of them (a
  //     new file beside the place, synced, renamed); then one sync of the file system
  //     makes every other staged file durable and each is renamed over its place; the
  //     old inode is never written;
  //  4. the file system is synced again, so that every rename is on disk;
  //  5. strays are swept; installed.json is written last (temporary sibling, sync,
  //     rename, sync of the root);
  //  6. the note goes, then staging.
  void finish(const Manifest& manifest, Stamps stamps, const std::vector<ManifestFile>& applied);
  void placeFiles(const std::string& app, const std::vector<ManifestFile>& applied,
                  const std::vector<bool>& takesStaged, Stamps& stamps) const;
  // Writes installed.json and clears the note, staging and an old application folder.
  void record(const Manifest& manifest, Stamps stamps);
  // install.cpp: completes an install cut short; logs instead of throwing.
  void resumeInstall();
  // self_update.cpp: the new launcher's exit status once it has taken over, or nothing
  // when this launcher goes on (every failure is logged, none thrown).
  std::optional<std::int32_t> selfUpdate(const LauncherInfo& launcher, std::stop_token stop);
  // The published launcher downloaded, unpacked and probed; its application folder.
  std::filesystem::path fetchLauncher(const LauncherInfo& launcher, std::stop_token stop);
  // Starts the new launcher in the bundle's place; as selfUpdate.
  std::optional<std::int32_t> handOver(const std::filesystem::path& bundle, const std::filesystem::path& setAside);
  // leftovers.cpp: removes what a killed run may have left in the root and beside the
  // launcher's bundle.
  void clearLeftovers() const;

  void log(const std::string& line) const;
  std::optional<InstalledState> loadState() const;
  // The install root, opened (and made) at first use; every file operation of the
  // engine beneath the root goes through it and so never leaves the root, but three
  // that work by path: installed.json is replaced through a temporary sibling named
  // by mkstemp and one rename (no component but the root and the name itself, and
  // rename does not follow a link at the name; a folder standing there makes the
  // install fail); the launcher archive is unpacked
  // into "launcher-update" by libarchive, which takes paths (its secure-extraction
  // flags refuse links, ".." and absolute names); and the self-update moves the
  // launcher's own bundle, which lies wherever the player put it, outside the root.
  const RootFolder& rootFolder() const;
  // The store's object `files/<h>` streamed into `into` (at most `maxBody` bytes kept,
  // the received bytes counted); its size, when known, sets the transfer's deadline. The
  // response, and the digest of what was written.
  std::pair<HttpResponse, std::string> fetchObject(const BaseUrl& server, const std::string& h, std::int64_t maxBody,
                                                   std::optional<std::int64_t> knownSize, TemporaryFile& into,
                                                   std::stop_token stop);
  // manifest_signature.cpp: a manifest's bytes signed by a trusted key, as
  // manifest.json.sig from the same server says; a signed build below the highest one
  // installed here, unless marked as a rollback. Both throw LauncherError.
  void checkSignature(const BaseUrl& server, std::string_view body, std::chrono::steady_clock::time_point endBy,
                      std::stop_token stop);
  void refuseDowngrade(const Manifest& manifest) const;
  // The update servers in the order a download tries them: the one the manifest came
  // from, then the others as configured (`base`, then the mirrors).
  std::size_t serverCount() const { return 1 + options_.mirrors.size(); }
  const BaseUrl& serverAt(std::size_t turn) const;
  // The chunk index of a regular file beneath the root; empty when there is none.
  ChunkIndex chunkIndexAt(std::string_view relative) const;
  // Size of the regular file at a place beneath the root, or -1 when there is none.
  std::int64_t fileSize(std::string_view relative) const;
  // The same for what a status says: the size of a regular file, else -1.
  static std::int64_t regularFileSize(const std::optional<struct stat>& info);
  bool isStaged(const ManifestFile& file) const;
  // The names in a folder beneath the root (none when it is missing): one listing
  // instead of a look per file.
  std::unordered_set<std::string> namesIn(std::string_view folder) const;
  // Whether a staged file from an earlier run holds exactly what its name says (digest
  // and size); one that does not is removed so that it is fetched again.
  bool stagedIntact(std::string_view relative, const std::string& h, std::int64_t s) const;

  const UpdaterOptions options_;
  const Texts texts_;
  HttpSession session_;
  Counter received_;
  std::int64_t manifestBytes_ = 0;
  std::size_t manifestServer_ = 0;  // of base and mirrors; set before any download starts
  std::optional<InstalledState> state_;
  // Held while a run works on the root; handed over when a new launcher takes the run on.
  std::optional<InstallLock> rootLock_;
  mutable std::mutex rootFolderMutex_;
  mutable std::optional<RootFolder> rootFolder_;
};

}  // namespace quill
