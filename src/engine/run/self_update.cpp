#include <functional>

#include "engine/core/launcher_error.h"
#include "engine/core/root_places.h"
#include "engine/run/self_update.h"
#include "platform/executable_aside.h"
#include "platform/file_io.h"
#include "platform/folder_trees.h"
#include "platform/run_program.h"
#include "platform/running_bundle.h"
#include "platform/temporary_file.h"
#include "platform/unique_fd.h"
#include "platform/utf8_path.h"
#include "platform/zip_archive.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// No launcher comes near these sizes: a larger archive, or one that unpacks to more
// than this or to more than `unpackedRatio` times its own size, is refused.
constexpr std::int64_t launcherSizeLimit = std::int64_t{1} << 30;
constexpr std::int64_t unpackedSizeLimit = std::int64_t{1} << 30;
constexpr std::int64_t unpackedRatio = 20;

// Unpacks the archive in the work folder and returns the application in it, whose
// executable must be there and executable before anything else is touched. Whatever
// the reason (a bad archive, a full disk, too much to unpack), the archive did not give
// us a launcher; the reason goes to `note` (the log file), and the run says only
// "launcher zip has no app".
fs::path unpackLauncher(const fs::path& work, const fs::path& zip, const fs::path& executableName,
                        const std::function<void(const std::string&)>& note) {
  try {
    const std::int64_t archiveSize = static_cast<std::int64_t>(fs::file_size(zip));
    unpackZip(zip, work, std::min(unpackedSizeLimit, unpackedRatio * archiveSize));
    for (const auto& entry : fs::directory_iterator(work)) {
      if (entry.path().extension() != ".app") continue;
      if (isExecutableFile(entry.path() / "Contents" / "MacOS" / executableName)) return entry.path();
      break;
    }
    note("launcher archive refused: no .app folder with an executable Contents/MacOS/" + utf8Of(executableName));
  } catch (const std::exception& error) {
    note(std::string("launcher archive refused: ") + error.what());
  }
  throw LauncherError("launcher zip has no app");
}

// Removes what a self-update leaves beside the bundle once the new launcher is running.
void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Puts the new application where the running bundle is and the old one at `setAside`.
// The new one is first moved beside the bundle (`staged`), then the two trade places in
// one rename (RENAME_EXCHANGE), so a whole launcher stands at the bundle's path at every
// moment. Where the file system cannot exchange, two renames on one file system do, and
// the old one goes back when the second fails. Where the system holds the running
// executable (Windows), it leaves the bundle first, and comes back unless the swap is done.
void swapBundle(const fs::path& bundle, const fs::path& app, const fs::path& staged, const fs::path& setAside) {
  std::error_code ignored;
  fs::remove_all(setAside, ignored);
  fs::remove_all(staged, ignored);
  RunningExecutableAside running(bundle);
  moveTree(app, staged);
  // On disk before it takes the bundle's place: the old one goes soon after.
  syncTree(staged);
  bool exchanged = false;
  try {
    exchanged = exchangePaths(staged, bundle);
  } catch (...) {
    fs::remove_all(staged, ignored);
    throw;
  }
  if (exchanged) {
    running.keep();
    fs::rename(staged, setAside);
    syncFolder(bundle.parent_path());
    return;
  }
  fs::rename(bundle, setAside);
  try {
    fs::rename(staged, bundle);
  } catch (...) {
    fs::rename(setAside, bundle, ignored);
    fs::remove_all(staged, ignored);
    throw;
  }
  running.keep();
  syncFolder(bundle.parent_path());
}

// Puts the old bundle back when the new one cannot be started after all. Only a whole
// old bundle is put back: without one, the new bundle stays where it is.
void restoreBundle(const fs::path& bundle, const fs::path& setAside, const fs::path& executableName) {
  if (!isExecutableFile(setAside / "Contents" / "MacOS" / executableName)) return;
  try {
    if (!exchangePaths(setAside, bundle)) return;
  } catch (const fs::filesystem_error&) {
    return;  // the new launcher stays
  }
  removeQuietly(setAside);
}

}  // namespace

std::optional<std::int32_t> SelfUpdate::run(const LauncherInfo& launcher, std::stop_token stop) {
  // The package manager owns the bundle's files: only it puts a newer launcher there.
  if (options_.packageManaged) {
    events_.log("launcher v" + std::to_string(launcher.v) + " is published; the package manager updates this launcher");
    return std::nullopt;
  }
  UpdateEvent updating;
  updating.phase = Phase::selfUpdating;
  updating.status = texts_.updatingLauncher();
  events_.emit(updating);

  const fs::path bundle = bundleOf(options_.launcherExecutable);
  if (bundle.extension() != ".app") {
    events_.log("launcher v" + std::to_string(launcher.v) +
                " published; not running from an .app, skipping self-update");
    return std::nullopt;
  }
  try {
    const fs::path app = fetchLauncher(launcher, stop);
    const std::string running = std::to_string(options_.launcherVersion);
    const fs::path setAside = bundle.parent_path() / (".launcher-old-" + running + ".app");
    const fs::path staged = bundle.parent_path() / (".launcher-new-" + std::to_string(launcher.v) + ".app");
    swapBundle(bundle, app, staged, setAside);
    try {
      root_.remove(RootPlaces::launcherWorkName);
    } catch (const std::system_error&) {
      // Cleared at the start of the next run.
    }
    events_.log("launcher updated v" + running + " -> v" + std::to_string(launcher.v) + "; starting it");
    return handOver(bundle, setAside);
  } catch (const std::exception& error) {
    // Whatever was downloaded or unpacked goes; the running launcher carries on.
    try {
      root_.remove(RootPlaces::launcherWorkName);
    } catch (const std::exception&) {
      // Removed by the next self-update, which clears the folder first.
    }
    events_.log(std::string("self-update failed: ") + error.what());
    return std::nullopt;
  }
}

fs::path SelfUpdate::fetchLauncher(const LauncherInfo& launcher, std::stop_token stop) {
  // The archive streams to a file in the work folder, its digest computed on the way.
  const fs::path work = root_.path() / RootPlaces::launcherWorkName;
  root_.remove(RootPlaces::launcherWorkName);
  const UniqueFd workFolder = root_.makeFolders(RootPlaces::launcherWorkName);
  {
    TemporaryFile download(workFolder.get(), "launcher.", ".tmp");
    // The record's size is not trusted: only the digest decides, within a bound of our own.
    const auto [response, digest] = objects_.fetchObject(launcher.h, launcherSizeLimit, std::nullopt, download, stop);
    if (response.status != 200 || response.truncated || digest != launcher.h) {
      throw LauncherError("bad launcher download");
    }
    download.commit(workFolder.get(), "launcher.zip");
  }
  const fs::path executableName = options_.launcherExecutable.filename();
  const fs::path app = unpackLauncher(work, work / "launcher.zip", executableName, events_.note);
  // The new launcher must start and be the version published before it replaces us.
  const auto answer =
      outputOf(app / "Contents" / "MacOS" / executableName, {"--version"}, {options_.launcherProbeLimit});
  if (!answer || answer->substr(0, answer->find('\n')) != "quillmoor-launcher " + std::to_string(launcher.v)) {
    throw LauncherError("the new launcher does not start");
  }
  return app;
}

std::optional<std::int32_t> SelfUpdate::handOver(const fs::path& bundle, const fs::path& setAside) {
  // The new launcher may run the update on this root; it must not wait for our lock.
  const bool heldLock = handOver_.passesTheRoot() && rootLock_.has_value();
  if (heldLock) rootLock_.reset();
  try {
    const auto status = handOver_.start(bundle, bundle / "Contents" / "MacOS" / options_.launcherExecutable.filename());
    // The old bundle goes only once the new launcher has started.
    if (status) removeQuietly(setAside);
    return status;
  } catch (...) {
    // It cannot be started after all: the old launcher goes back and the run goes on here.
    restoreBundle(bundle, setAside, options_.launcherExecutable.filename());
    if (heldLock) {
      try {
        rootLock_.emplace(root_.fd(), std::string(RootPlaces::lockName), utf8Of(root_.path() / RootPlaces::lockName));
      } catch (const std::exception&) {
        // The first failure is the one to report; this run then ends at its next step.
      }
    }
    throw;
  }
}

}  // namespace quill
