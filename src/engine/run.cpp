#include <cstdlib>
#include <numeric>

#include "app/config.h"
#include "engine/launcher_error.h"
#include "engine/updater.h"
#include "platform/folder_entries.h"
#include "platform/install_lock.h"
#include "texts/texts.h"

namespace quill {
namespace {

UpdateEvent finalEvent(Phase phase, std::string status, std::string detail) {
  UpdateEvent event;
  event.phase = phase;
  event.status = std::move(status);
  event.detail = std::move(detail);
  return event;
}

}  // namespace

void Updater::clearLeftovers() const {
  // A run that was killed can leave a state file's temporary copy and a launcher
  // download behind; nothing else may be working on the root now (we hold its lock).
  try {
    for (const FolderEntry& entry : folderEntries(rootFolder().fd())) {
      // "installed.json.XXXXXX", the temporary name the state is written under.
      const std::string temporary = std::string(stateName) + ".";
      if (entry.name.starts_with(temporary) && entry.name.size() == temporary.size() + 6) {
        removeAt(rootFolder().fd(), entry.name);
      }
    }
    rootFolder().remove("launcher-update");
  } catch (const std::system_error&) {
    // Left for the next run.
  }
  // A self-update cut short leaves the old bundle set aside, or the new one staged,
  // beside this launcher's bundle.
  const std::filesystem::path bundle = bundleOf(launcherExecutable);
  if (bundle.extension() != ".app") return;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(bundle.parent_path(), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if ((name.starts_with(".launcher-old-") || name.starts_with(".launcher-new-")) && name.ends_with(".app") &&
        it->path() != bundle) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

Outcome Updater::run(std::stop_token stop) {
  // One run per install root at a time; the lock lives outside the game folder. A root
  // that cannot be opened or locked ends the run: two runs must never share staging.
  try {
    rootLock_.emplace(rootFolder().fd(), ".lock", (root / ".lock").string());
  } catch (const std::exception& error) {
    log(std::string("install failed: ") + error.what());
    emit(finalEvent(Phase::failed, L.installFailed(error.what()), ""));
    return Outcome::failed();
  }
  const struct Release {
    std::optional<InstallLock>& lock;
    ~Release() { lock.reset(); }
  } release{rootLock_};

  clearLeftovers();
  state = loadState();
  // An install cut short (a crash, a power cut, a full disk) is completed first, so
  // the game is one whole build again before anything else looks at it.
  resumeInstall();
  const bool wasInstalled = state.has_value();
  if (state) {
    UpdateEvent versionLine;
    versionLine.versionLine = L.version(state->manifest.version, state->manifest.build);
    emit(versionLine);
  }
  UpdateEvent checking = finalEvent(Phase::checking, L.checking(), "");
  checking.progress = 0.0;
  emit(checking);
  log("launcher v" + std::to_string(Config::launcherVersion) + " · update " + base.text() + " · install " +
      root.string());

  Manifest manifest;
  try {
    manifest = fetchManifest(stop);
  } catch (const std::exception& error) {
    log(std::string("manifest: ") + error.what());
    if (!installedApp()) {
      emit(finalEvent(Phase::failed, L.noServer(), error.what()));
      return Outcome::failed();
    }
    emit(finalEvent(Phase::offline, L.offline(), ""));
    return Outcome::offline();
  }

  const std::int64_t totalSize =
      std::accumulate(manifest.files.begin(), manifest.files.end(), std::int64_t{0},
                      [](std::int64_t sum, const ManifestFile& file) { return sum + file.s; });
  log("manifest: version " + manifest.version + " build " + std::to_string(manifest.build) + " protocol " +
      std::to_string(manifest.protocolVersion.value_or(0)) + ", " + std::to_string(manifest.files.size()) +
      " files, " + L.mb(totalSize));

  if (manifest.launcher && manifest.launcher->v > Config::launcherVersion) {
    if (std::getenv("QUILL_SELF_UPDATED") != nullptr) {
      log("launcher v" + std::to_string(manifest.launcher->v) +
          " published but this one was just self-updated — not looping");
    } else if (const auto status = selfUpdate(*manifest.launcher, stop)) {
      return Outcome::relaunched(*status);
    }
  }

  if (manifest.min_launcher && Config::launcherVersion < *manifest.min_launcher) {
    emit(finalEvent(Phase::failed, L.needLauncher(), ""));
    return Outcome::failed();
  }

  const auto installFailed = [&](const std::exception& error) {
    log(std::string("install failed: ") + error.what());
    if (isNoSpace(error)) {
      emit(finalEvent(Phase::failed, L.noSpace(), error.what()));
    } else {
      emit(finalEvent(Phase::failed, L.installFailed(error.what()), ""));
    }
    return Outcome::failed();
  };
  const auto ready = [&](const std::string& summary) {
    UpdateEvent event = finalEvent(Phase::ready, L.ready(), "");
    event.progress = 1.0;
    event.versionLine = L.version(manifest.version, manifest.build);
    emit(event);
    log(summary + " · network " + std::to_string(received.value()) + " bytes (manifest " +
        std::to_string(manifestBytes) + ")");
    return Outcome::ready();
  };

  std::vector<ManifestFile> todo;
  Stamps stamps;
  try {
    std::tie(todo, stamps) = check(manifest);
  } catch (const std::exception& error) {
    return installFailed(error);
  }

  if (todo.empty()) {
    try {
      finish(manifest, std::move(stamps), {});
    } catch (const std::exception& error) {
      // Every file was found intact and the record already names this build: the game
      // is ready even when its record could not be rewritten (a full disk, say).
      if (!state || state->manifest != manifest || rootFolder().status(installJournalName)) {
        return installFailed(error);
      }
      log(std::string("could not record the install: ") + error.what());
    }
    return ready("up to date");
  }

  UpdateEvent downloading;
  downloading.phase = Phase::downloading;
  downloading.status = wasInstalled ? L.downloadingUpdate(manifest.version, manifest.build) : L.downloadingGame();
  downloading.progress = 0.0;
  emit(downloading);
  try {
    download(manifest, todo, stop);
  } catch (const std::exception& error) {
    log(std::string("download failed: ") + error.what());
    // A full disk is no network trouble: the run fails and says why, the installed
    // game untouched.
    if (isNoSpace(error)) {
      emit(finalEvent(Phase::failed, L.noSpace(), error.what()));
      return Outcome::failed();
    }
    if (!installedApp()) {
      emit(finalEvent(Phase::failed, L.interrupted(), error.what()));
      return Outcome::failed();
    }
    emit(finalEvent(Phase::offline, L.interruptedOld(), error.what()));
    return Outcome::offline();
  }

  emit(finalEvent(Phase::installing, L.installing(), ""));
  try {
    finish(manifest, std::move(stamps), todo);
  } catch (const std::exception& error) {
    return installFailed(error);
  }
  return ready("installed " + std::to_string(todo.size()) + " files");
}

}  // namespace quill
