#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/engine_parts.h"
#include "engine/event_sink.h"
#include "engine/outcome.h"
#include "engine/root_places.h"
#include "engine/self_update.h"
#include "engine/updater_options.h"
#include "formats/records.h"
#include "platform/install_lock.h"
#include "platform/root_folder.h"

namespace quill {

// The update engine for one run on one install root: the run's steps in order and its
// outcome. The work is done by the parts of EngineParts, each with its own contract.
//
// Use: a front end fills UpdaterOptions, makes an Updater, sets `events` (and, for the
// window, `relaunchWindowed`), calls run() once, and afterwards reads installedApp()
// and the byte counts. run() never throws.
//
// A run, in order; each step below throws on failure and run() turns the throw into
// a log line, a final event and the outcome:
//   1. lock the root ("<root>/.lock"; held by another run: failed), clear what a
//      killed run left, read installed.json, announce the check, then complete an
//      install cut short (Installer::resume);
//   2. fetch the manifest (ManifestSource); when it fails: offline with a
//      playable game, failed without;
//   3. replace this launcher when a newer one is published (SelfUpdate; ends the run as
//      relaunched, a failure is only logged); a build that needs a newer launcher: failed;
//   4. check the installed files against the manifest (InstalledCheck);
//   5. download what is missing into staging (Download); when it fails the installed
//      game is untouched: offline with a playable game, failed without;
//   6. install from staging and record the build (Installer::finish).
// A failure in 4 or 6, and a full or read-only disk anywhere, ends the run failed.
//
// Every file operation beneath the root goes through its RootFolder and so never leaves
// the root, but for the two that work by path and say why in their parts' headers:
// installed.json's replacement (Installer) and the launcher archive's unpacking
// (SelfUpdate); the self-update also moves the launcher's own bundle, outside the root.
//
// Threads: run() works on the caller's thread and, while downloading, on up to
// `options().parallel` worker threads of its own and two that rebuild files.
// `events.emit` is called from all of them, at times at once, and must be safe for that;
// events of one thread arrive in order. `relaunchWindowed` and `events.note` are called
// on the run's thread. Stopping `stop` cancels transfers and pauses; the run then ends
// as if the step it was in had failed, staging kept.
class Updater {
 public:
  explicit Updater(UpdaterOptions options);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const UpdaterOptions& options() const { return options_; }
  // Where things lie beneath the root.
  const RootPlaces& places() const { return places_; }

  // Where the run reports; see "Threads" above.
  EventSink events;
  // Window only: starts the new launcher's bundle after a self-update; true when this
  // launcher is to quit.
  SelfUpdate::Relaunch relaunchWindowed = [](const std::filesystem::path&) { return false; };

  // One whole update; see above.
  Outcome run(std::stop_token stop = {});

  // The installed game application, when the record names one whose Contents/MacOS holds
  // anything and no install is half done: as the run left it, or before a run as the
  // root's record says now.
  std::optional<std::filesystem::path> installedApp() const;
  // Body bytes received in this run (manifest included), and those of the manifest.
  std::int64_t receivedBytes() const { return parts_ ? parts_->transport.receivedBytes() : 0; }
  std::int64_t manifestBytes() const { return parts_ ? parts_->manifests.manifestBytes() : 0; }

 private:
  // Steps of run(), in run.cpp; each returns the outcome when the run ends there.
  std::optional<Outcome> lockRoot();
  void prepareRoot();
  std::optional<Outcome> fetchManifestStep(Manifest& manifest, std::stop_token stop);
  std::optional<Outcome> launcherStep(const Manifest& manifest, std::stop_token stop);
  Outcome updateFiles(const Manifest& manifest, bool wasInstalled, std::stop_token stop);
  Outcome upToDate(const Manifest& manifest, InstalledCheck::Stamps stamps, const FileList& modeChanged);
  Outcome downloadFailed(const std::exception& error);
  Outcome failed(const std::exception& error);
  Outcome ready(const Manifest& manifest, const std::string& summary);
  void announceDownload(const Manifest& manifest, bool wasInstalled) const;

  const UpdaterOptions options_;
  const RootPlaces places_;
  const Texts texts_;
  std::optional<RootFolder> root_;
  // Held while a run works on the root; handed over when a new launcher takes the run on.
  std::optional<InstallLock> rootLock_;
  std::unique_ptr<EngineParts> parts_;  // once the root is open and locked
};

}  // namespace quill
