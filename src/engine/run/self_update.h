#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "engine/core/event_sink.h"
#include "engine/hand_over.h"
#include "engine/sources/plain_objects.h"
#include "engine/updater_options.h"
#include "formats/records.h"
#include "platform/install_lock.h"
#include "platform/root_folder.h"
#include "texts/texts.h"

namespace quill {

// Replaces the running launcher's bundle with the one the manifest publishes and hands
// the run over to it.
//
// Promises: the archive is downloaded into the root's "launcher-update" (its digest
// decides, within a bound of our own), unpacked there with libarchive's
// secure-extraction flags (which refuse links, ".." and absolute names; libarchive takes
// paths, so this folder is worked on by path), and the new launcher must answer
// "--version" with the published version before the bundle is touched. The bundle lies
// wherever the player put it, outside the root: a whole launcher stands at its path at
// every moment (the two trade places in one exchange where the file system can), and
// the old one goes only once the new one has started; when it cannot be started the
// old one is put back. Where the system holds the running executable (Windows: it can
// be renamed but not deleted, and no folder above it renamed), it is moved out of the
// bundle before the swap (RunningExecutableAside) and back when the swap fails; a later
// start removes it once this process has ended. The front end's HandOver starts the new
// launcher, the root's lock let go first when the new launcher is to work on the root.
// A launcher that a package manager updates (`packageManaged`) only logs that a newer
// one is published: no event, no download, nothing on disk changed.
//
// Errors: none thrown; every failure is one log line (its reason in `note`) and this
// launcher goes on. Threads: the run's thread only.
class SelfUpdate {
 public:
  // `rootLock` is the run's lock on the root, let go while a new launcher runs the update
  // and taken again when it cannot be started.
  SelfUpdate(const UpdaterOptions& options, const RootFolder& root, PlainObjects& objects, const EventSink& events,
             const Texts& texts, HandOver& handOver, std::optional<InstallLock>& rootLock)
      : options_(options),
        root_(root),
        objects_(objects),
        events_(events),
        texts_(texts),
        handOver_(handOver),
        rootLock_(rootLock) {}

  // The new launcher's exit status once it has taken over, or nothing when this
  // launcher goes on.
  std::optional<std::int32_t> run(const LauncherInfo& launcher, std::stop_token stop = {});

 private:
  // The published launcher downloaded, unpacked and probed; its application folder.
  std::filesystem::path fetchLauncher(const LauncherInfo& launcher, std::stop_token stop);
  // Starts the new launcher in the bundle's place; as run().
  std::optional<std::int32_t> handOver(const std::filesystem::path& bundle, const std::filesystem::path& setAside);

  const UpdaterOptions& options_;
  const RootFolder& root_;
  PlainObjects& objects_;
  const EventSink& events_;
  const Texts& texts_;
  HandOver& handOver_;
  std::optional<InstallLock>& rootLock_;
};

}  // namespace quill
