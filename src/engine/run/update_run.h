#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/core/event_sink.h"
#include "engine/core/root_places.h"
#include "engine/core/run_choice.h"
#include "engine/run/engine_parts.h"
#include "engine/updater.h"
#include "platform/install_lock.h"
#include "platform/root_folder.h"
#include "texts/texts.h"

namespace quill {

// What an Updater is made of: the run's steps in order (run.cpp) over the parts of
// EngineParts, made once the root is open and locked. See updater.h for the run's
// contract; each step throws on failure and run() turns the throw into a log line, a
// final event and the outcome. Threads: as Updater.
class UpdateRun {
 public:
  // `resolution`: how paths beneath the root are resolved; tests also take the walk that
  // stands in for openat2 on older kernels.
  UpdateRun(UpdaterOptions options, UpdaterEvents events, std::unique_ptr<HandOver> handOver,
            RootFolder::Resolution resolution = RootFolder::Resolution::openat2);
  ~UpdateRun();

  Outcome run(std::stop_token stop);
  std::optional<std::filesystem::path> installedApp() const;
  // The choice the root keeps to, as its record says now.
  ChoiceInEffect choice() const;
  // The build the root's kept previous build is, as its record says now.
  std::optional<std::int64_t> previousBuild() const;
  std::int64_t receivedBytes() const { return parts_ ? parts_->transport.receivedBytes() : 0; }
  std::int64_t manifestBytes() const { return parts_ ? parts_->manifests.manifestBytes() : 0; }

  const UpdaterOptions options;
  const UpdaterEvents given;
  const std::unique_ptr<HandOver> handOver;
  const RootFolder::Resolution resolution;

 private:
  std::optional<Outcome> lockRoot(std::stop_token stop);
  // Says that another run holds the root, and which process that is when it can be told.
  void waitingFor(std::optional<std::int64_t> holder) const;
  void prepareRoot();
  // Goes back to the build the last update replaced, from what it kept.
  Outcome backToPrevious(bool wasInstalled, std::stop_token stop);
  void dropPrevious();
  bool goingBack() const;  // the player asked for the build the last update replaced
  std::optional<Outcome> fetchManifestStep(Manifest& manifest, std::stop_token stop);
  std::optional<Outcome> launcherStep(const Manifest& manifest, std::stop_token stop);
  Outcome updateFiles(const Manifest& manifest, bool wasInstalled, std::stop_token stop);
  Outcome upToDate(const Manifest& manifest, FileStamps stamps, const FileList& modeChanged);
  // A verifying run's result, after its outcome: shown beside the final status when
  // the run ends ready, `repaired` files fetched again.
  Outcome verified(Outcome outcome, const Manifest& manifest, std::size_t repaired) const;
  void showVerified(std::string result) const;
  // The installed files hashed against the record when the server cannot be reached:
  // offline when every one is intact, failed (naming up to ten) when any is not.
  Outcome verifyOffline(std::stop_token stop);
  Outcome downloadFailed(const std::exception& error);
  Outcome failed(const std::exception& error);
  Outcome ready(const Manifest& manifest, const std::string& summary);
  Outcome missingChoice(const std::exception& error);
  // What the player chose is recorded once the build it names is installed.
  void recordChoice();
  // The version line of a build, with its channel and whether it is pinned.
  std::string versionLine(const Manifest& build, bool pinned) const;
  void announceDownload(const Manifest& manifest, bool wasInstalled) const;
  // The manifest's extension when it holds to its rules; else nothing, and a line says why.
  const StoreExtension* extensionFor(const Manifest& manifest) const;

  const Texts texts_;
  const EventSink events_;
  std::optional<RootFolder> root_;
  // Held while a run works on the root; handed over when a new launcher takes the run on.
  std::optional<InstallLock> rootLock_;
  std::unique_ptr<EngineParts> parts_;  // once the root is open and locked
  PlayerChoice recorded_;               // the root's record of the player's choice
  bool rewriteChoice_ = false;          // the record could not be read: written again once ready
  RunChoice choice_;                    // what this run installs
};

// The run an Updater works through, for tests that look at its parts.
const UpdateRun& runOf(const Updater& updater);

}  // namespace quill
