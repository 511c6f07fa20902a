#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/counter.h"
#include "engine/http_session.h"
#include "engine/outcome.h"
#include "engine/update_event.h"
#include "formats/records.h"
#include "platform/install_lock.h"
#include "platform/mapped_file.h"
#include "platform/root_folder.h"
#include "platform/running_bundle.h"
#include "platform/temporary_file.h"
#include "platform/url.h"

namespace quill {

// The update engine for one run on one install root. A front end creates it, sets
// `emit`, runs it once and reads the counts afterwards.
class Updater {
 public:
  // One thing to download: a whole file or one chunk.
  using Unit = std::variant<ManifestFile, Chunk>;
  using Stamps = std::map<std::string, Stamp>;

  static constexpr int parallel = 4;
  static constexpr std::array<std::chrono::milliseconds, 3> defaultRetryDelays{
      std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)};
  static constexpr std::chrono::milliseconds defaultManifestRetryPause{1000};
  // A manifest larger than this is refused: no real build comes near it.
  static constexpr std::int64_t manifestSizeLimit = 256 << 20;

  Updater(std::filesystem::path root, BaseUrl base, bool headless, HttpSettings http = {});

  const std::filesystem::path root;
  const BaseUrl base;
  const bool headless;
  std::function<void(const UpdateEvent&)> emit = [](const UpdateEvent&) {};
  std::function<bool(const std::filesystem::path& bundle)> relaunchWindowed = [](const std::filesystem::path&) {
    return false;
  };
  Counter received;
  std::int64_t manifestBytes = 0;
  std::optional<InstalledState> state;
  HttpSession session;
  // Pauses between attempts; tests shorten them.
  std::array<std::chrono::milliseconds, 3> retryDelays = defaultRetryDelays;
  std::chrono::milliseconds manifestRetryPause = defaultManifestRetryPause;
  // How long a newly unpacked launcher may take to answer "--version".
  std::chrono::milliseconds launcherProbeLimit{10'000};
  // This launcher's executable; its bundle is what a self-update replaces.
  std::filesystem::path launcherExecutable = runningExecutable();

  static std::filesystem::path defaultRoot();

  std::filesystem::path stateURL() const { return root / "installed.json"; }
  std::filesystem::path gameDir() const { return root / "game"; }
  std::filesystem::path stagingDir() const { return root / "staging"; }
  std::filesystem::path stagedFiles() const { return stagingDir() / "files"; }
  std::filesystem::path stagedChunks() const { return stagingDir() / "chunks"; }
  std::filesystem::path appDir(const Manifest& manifest) const;
  // The same places relative to the root, as the root folder takes them.
  static constexpr std::string_view stateName = "installed.json";
  static constexpr std::string_view stagedFilesName = "staging/files";
  static constexpr std::string_view stagedChunksName = "staging/chunks";
  static constexpr std::string_view installJournalName = "staging/install.json";
  static std::string appName(const Manifest& manifest);  // "game/<app>"
  static std::string stagedFileName(const std::string& h) { return std::string(stagedFilesName) + "/" + h; }
  static std::string stagedChunkName(const std::string& h) { return std::string(stagedChunksName) + "/" + h; }
  // The install root, opened (and made) at first use; every file operation of the
  // engine goes through it and so never leaves the root.
  const RootFolder& rootFolder() const;
  // The installed game application, when the state names one whose Contents/MacOS holds anything.
  std::optional<std::filesystem::path> installedApp() const;

  void log(const std::string& line) const;
  std::optional<InstalledState> loadState() const;

  // One whole update: never throws; every failure becomes a log line, a final event
  // and the outcome.
  Outcome run(std::stop_token stop = {});

  // The steps of a run, each throwing on failure.
  Manifest fetchManifest(std::stop_token stop = {});
  std::pair<std::vector<ManifestFile>, Stamps> check(const Manifest& manifest) const;
  void download(const Manifest& manifest, const std::vector<ManifestFile>& todo, std::stop_token stop = {});
  std::int64_t fetchUnit(const Unit& unit, std::stop_token stop = {});
  // Rebuilds a chunked file in staging from its chunks: those found in `old` (the
  // installed copy, relative to the root) and the staged ones.
  void assemble(const ManifestFile& file, const std::vector<Chunk>& chunks, std::string_view old) const;
  // Installs the applied files from staging, sweeps what the build does not list,
  // records the new state and clears staging, in the order that keeps the game one
  // build through crashes and power cuts:
  //  1. the disk is known to have room for the copies;
  //  2. the build is noted in staging ("install.json"), synced with its folder, so an
  //     install cut short is completed by the next run before anything else;
  //  3. each file is copied to a new file beside its place, its data synced, then
  //     renamed over its name (the old inode is never written);
  //  4. every game folder that changed is synced (once per folder, after its renames);
  //  5. strays are swept; installed.json is written last (temporary sibling, sync,
  //     rename, sync of the root);
  //  6. the note goes, then staging.
  void finish(const Manifest& manifest, Stamps stamps, const std::vector<ManifestFile>& applied);
  // Completes an install that was cut short, from what is staged, when one was.
  // Never throws: whatever cannot be done is logged and left to the run.
  void resumeInstall();
  // Replaces the running launcher with the published one and starts it; its exit
  // status, or nothing when the launcher was not replaced.
  std::optional<std::int32_t> selfUpdate(const LauncherInfo& launcher, std::stop_token stop = {});

  // The store's object `files/<h>` streamed into `into` (at most `size` bytes kept, the
  // received bytes counted); the response, and the digest of what was written.
  std::pair<HttpResponse, std::string> fetchObject(const std::string& h, std::int64_t size, TemporaryFile& into,
                                                   std::stop_token stop);
  // A regular file beneath the root mapped for reading; nothing when there is none.
  std::optional<MappedFile> mapBeneath(std::string_view relative) const;
  // Size of the regular file at a place beneath the root, or -1 when there is none.
  std::int64_t fileSize(std::string_view relative) const;
  bool isStaged(const ManifestFile& file) const;
  // Whether a staged file from an earlier run holds exactly what its name says (digest
  // and size); one that does not is removed so that it is fetched again.
  bool stagedIntact(std::string_view relative, const std::string& h, std::int64_t s) const;

 private:
  // Removes what a killed run may have left in the root and beside the launcher's bundle.
  void clearLeftovers() const;

  // Held while a run works on the root; handed over when a new launcher takes the run on.
  std::optional<InstallLock> rootLock_;
  mutable std::mutex rootFolderMutex_;
  mutable std::optional<RootFolder> rootFolder_;
};

}  // namespace quill
