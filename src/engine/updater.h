#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/hand_over.h"
#include "engine/outcome.h"
#include "engine/player_choice.h"
#include "engine/update_event.h"
#include "engine/updater_options.h"

namespace quill {

class UpdateRun;

// Where a run reports: events for the front end, and lines for the launcher's own log
// file only, never shown (the reasons behind what the events say in their fixed
// words). Either may be left empty.
struct UpdaterEvents {
  std::function<void(const UpdateEvent& event)> onEvent;
  std::function<void(const std::string& line)> onNote;
};

// The update engine for one run on one install root: the run's steps in order and its
// outcome. The work is done by the parts of EngineParts (engine_parts.h), each with its
// own contract, on behalf of an UpdateRun (update_run.h); neither is seen from here.
//
// Use: a front end fills UpdaterOptions, makes an Updater with where its events go and
// how a new launcher takes over (HandOver), calls run() once, and afterwards reads
// installedApp() and the byte counts. run() never throws.
//
// A run, in order; each step below throws on failure and run() turns the throw into
// a log line, a final event and the outcome:
//   1. lock the root ("<root>/.lock"; held by another run: say so, a log line and a
//      detail naming its process, and wait until that run ends, or until `stop`, which
//      ends the run failed with nothing more emitted and nothing changed; a lock that
//      cannot be taken: failed), clear what a killed run left, read
//      installed.json, announce the check, then complete an install cut short
//      (Installer::resume);
//   2. fetch the manifest of the player's choice (ManifestSource): the default channel's
//      newest build, or another channel's, or a pinned build; when it fails: offline
//      with a playable game, failed without, and failed when the store has no such
//      channel or build;
//   3. replace this launcher when a newer one is published (SelfUpdate; ends the run as
//      relaunched, a failure is only logged); a build that needs a newer launcher: failed;
//   4. check the installed files against the manifest (InstalledCheck);
//   5. download what is missing into staging (Download); when it fails the installed
//      game is untouched: offline with a playable game, failed without;
//   6. install from staging and record the build (Installer::finish), then the player's
//      choice (choice.json) when this run installed what the player asked for.
// A failure in 4 or 6, and a full or read-only disk anywhere, ends the run failed.
//
// Every file operation beneath the root goes through its RootFolder and so never leaves
// the root, but for the two that work by path and say why in their parts' headers:
// installed.json's replacement (Installer) and the launcher archive's unpacking
// (SelfUpdate); the self-update also moves the launcher's own bundle, outside the root.
//
// Threads: run() works on the caller's thread and, while downloading, on up to
// `options().parallel` worker threads of its own and two that rebuild files.
// `events.onEvent` is called from all of them, at times at once, and must be safe for
// that; events of one thread arrive in order. The hand-over and `events.onNote` are
// called on the run's thread. Stopping `stop` cancels transfers and pauses; the run then ends
// as if the step it was in had failed, staging kept.
class Updater {
 public:
  explicit Updater(UpdaterOptions options, UpdaterEvents events = {},
                   std::unique_ptr<HandOver> handOver = std::make_unique<KeepThisLauncher>());
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // One whole update; see above.
  Outcome run(std::stop_token stop = {});

  // The installed game application, when the record names one whose Contents/MacOS holds
  // anything and no install is half done: as the run left it, or before a run as the
  // root's record says now.
  std::optional<std::filesystem::path> installedApp() const;
  // The channel the root follows and the build it is pinned to, as the root's record of
  // the player's choice says now (a run records what it installed on request).
  ChoiceInEffect choice() const;
  // The build the last update replaced, when it kept what it replaced so that the game
  // can go back to it (--build previous); as the root says now.
  std::optional<std::int64_t> previousBuild() const;
  // Body bytes received in this run (manifest included), and those of the manifest.
  std::int64_t receivedBytes() const;
  std::int64_t manifestBytes() const;

 private:
  // Tests reach the run's parts through it (engine/run/update_run.h).
  friend const UpdateRun& runOf(const Updater& updater);
  std::unique_ptr<UpdateRun> run_;
};

}  // namespace quill
