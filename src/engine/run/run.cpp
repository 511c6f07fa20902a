#include <algorithm>
#include <numeric>

#include "engine/core/launcher_error.h"
#include "engine/install/choice_record.h"
#include "engine/install/previous_build.h"
#include "engine/run/update_run.h"
#include "engine/staging/leftovers.h"
#include "formats/store_channels.h"
#include "platform/cancelled.h"
#include "platform/utf8_path.h"

namespace quill {
namespace {

UpdateEvent finalEvent(Phase phase, std::string status, std::string detail) {
  UpdateEvent event;
  event.phase = phase;
  event.status = std::move(status);
  event.detail = std::move(detail);
  return event;
}

// Lets go of the root's lock when a run ends, however it ends.
class LockRelease {
 public:
  explicit LockRelease(std::optional<InstallLock>& lock) : lock_(lock) {}
  ~LockRelease() { lock_.reset(); }
  LockRelease(const LockRelease&) = delete;
  LockRelease& operator=(const LockRelease&) = delete;

 private:
  std::optional<InstallLock>& lock_;
};

// What a full disk lacks, in the player's words where the run found it out, else the error.
std::string noSpaceDetail(const std::exception& error, const Texts& texts) {
  if (const auto* room = dynamic_cast<const NoSpaceError*>(&error))
    return texts.notEnoughSpace(room->needed(), room->free());
  return error.what();
}

}  // namespace

Outcome UpdateRun::run(std::stop_token stop) {
  if (auto refused = lockRoot(stop)) return *refused;
  const LockRelease release(rootLock_);
  prepareRoot();
  const bool wasInstalled = parts_->installer.state().has_value();
  if (goingBack()) return backToPrevious(wasInstalled, stop);

  Manifest manifest;
  if (auto ended = fetchManifestStep(manifest, stop)) return *ended;
  if (auto ended = launcherStep(manifest, stop)) return *ended;
  return updateFiles(manifest, wasInstalled, stop);
}

std::optional<Outcome> UpdateRun::lockRoot(std::stop_token stop) {
  // One run per install root at a time; the lock lives outside the game folder. A root
  // that cannot be opened or locked ends the run: two runs must never share staging.
  try {
    root_.emplace(options.root, true, resolution);
    const LockWait wait{.stop = stop, .waiting = [this](std::optional<std::int64_t> holder) { waitingFor(holder); }};
    rootLock_.emplace(root_->fd(), std::string(RootPlaces::lockName), utf8Of(options.root / RootPlaces::lockName),
                      wait);
  } catch (const Cancelled&) {
    // Stopped while another run held the root: this one did nothing to report.
    return Outcome::failed();
  } catch (const std::exception& error) {
    return failed(error);
  }
  parts_ = std::make_unique<EngineParts>(options, *root_, events_, *handOver, rootLock_);
  return std::nullopt;
}

void UpdateRun::waitingFor(std::optional<std::int64_t> holder) const {
  // The log's words for the terminal and the log file, the player's for the window.
  const std::string process = holder ? " (process " + std::to_string(*holder) + ")" : "";
  events_.log("waiting for another launcher run on this install root" + process);
  UpdateEvent waiting;
  waiting.detail = texts_.waitingForOtherRun(holder);
  events_.emit(waiting);
}

void UpdateRun::prepareRoot() {
  clearLeftovers(*root_, options.launcherExecutable);
  Installer& installer = parts_->installer;
  installer.loadState();
  ChoiceRecord choices(*root_);
  recorded_ = choices.read();
  // Without a record of its channel (lost, or never written when a run was cut short),
  // the root keeps to the channel of the build it holds.
  if (!recorded_.channel && installer.state()) recorded_.channel = installer.state()->head.channel;
  rewriteChoice_ = !choices.problem().empty();
  choice_ = runChoiceOf(recorded_, options.choice);
  if (goingBack()) {
    // The root is pinned to the kept build, in its own channel, once it is installed.
    if (const std::optional<InstalledState> kept = PreviousBuild(*root_).read()) {
      choice_.channel = kept->manifest.channel.value_or(std::string(defaultChannel));
      choice_.pinned = kept->manifest.build;
    }
  }
  if (const auto& state = installer.state()) {
    UpdateEvent versionLine;
    versionLine.versionLine = this->versionLine(state->head, recorded_.build.has_value());
    events_.emit(versionLine);
  }
  UpdateEvent checking = finalEvent(Phase::checking, texts_.checking(), "");
  checking.progress = 0.0;
  events_.emit(checking);
  events_.log("launcher v" + std::to_string(options.launcherVersion) + " · update " + options.base.text() +
              " · install " + utf8Of(options.root));
  if (!options.mirrors.empty()) {
    std::string mirrors;
    for (const BaseUrl& mirror : options.mirrors) mirrors += " " + mirror.text();
    events_.log("mirrors:" + mirrors);
  }
  if (!choices.problem().empty()) {
    events_.log(std::string(RootPlaces::choiceName) + " cannot be read (" + choices.problem() + "); following " +
                channelShown(recorded_.channel.value_or(std::string(defaultChannel))) + ", the installed build's");
  }
  if (!choice_.followsDefault() || choice_.asked) {
    events_.log("choice: " + choice_.described() + (choice_.asked ? " (asked for on this run)" : ""));
  }
  // An install cut short (a crash, a power cut, a full disk) is completed first, so
  // the game is one whole build again before anything else looks at it.
  installer.resume(parts_->check);
  installer.recordAsChosen(choice_.asked);
  if (options.keepPrevious == 0) dropPrevious();
}

bool UpdateRun::goingBack() const {
  return options.choice.build && options.choice.build->kind == BuildRequest::Kind::previous;
}

void UpdateRun::dropPrevious() {
  try {
    PreviousBuild(*root_).drop();
  } catch (const std::system_error& error) {
    events_.log(std::string("could not remove the kept previous build: ") + error.what());
  }
}

Outcome UpdateRun::backToPrevious(bool wasInstalled, std::stop_token stop) {
  const PreviousBuild previous(*root_);
  const std::optional<InstalledState> kept = previous.read();
  if (!kept) {
    events_.log("previous build: none is kept here");
    events_.emit(finalEvent(Phase::failed, texts_.noPreviousBuild(), ""));
    return Outcome::failed();
  }
  const Manifest& manifest = kept->manifest;
  events_.log("previous build: version " + manifest.version + " build " + std::to_string(manifest.build) + ", " +
              std::to_string(manifest.files.size()) + " files, from what was kept");
  try {
    // Staged, the kept files are read against their digests before they count.
    previous.stage(parts_->staging.filesFolder().get(), parts_->staging.chunksFolder().get());
  } catch (const std::system_error& error) {
    events_.log(std::string("previous build: the kept files could not be staged: ") + error.what());
  }
  return updateFiles(manifest, wasInstalled, stop);
}

std::optional<Outcome> UpdateRun::fetchManifestStep(Manifest& manifest, std::stop_token stop) {
  try {
    manifest = parts_->manifests.fetchManifest(parts_->installer.state(), choice_, stop);
  } catch (const std::exception& error) {
    events_.log(std::string("manifest: ") + error.what());
    if (const auto* launcher = dynamic_cast<const LauncherError*>(&error);
        launcher && launcher->kind() == LauncherError::Kind::missingChoice) {
      return missingChoice(error);
    }
    if (!installedApp()) {
      events_.emit(finalEvent(Phase::failed, texts_.noServer(), error.what()));
      return Outcome::failed();
    }
    // What can be verified without the server is: the files against the record.
    if (options.verifyAll && !stop.stop_requested()) return verifyOffline(stop);
    events_.emit(finalEvent(Phase::offline, texts_.offline(), ""));
    return Outcome::offline();
  }
  const std::int64_t totalSize =
      std::accumulate(manifest.files.begin(), manifest.files.end(), std::int64_t{0},
                      [](std::int64_t sum, const ManifestFile& file) { return sum + file.s; });
  events_.log("manifest: version " + manifest.version + " build " + std::to_string(manifest.build) + " protocol " +
              std::to_string(manifest.protocolVersion.value_or(0)) + ", " + std::to_string(manifest.files.size()) +
              " files, " + texts_.mb(totalSize));
  return std::nullopt;
}

std::optional<Outcome> UpdateRun::launcherStep(const Manifest& manifest, std::stop_token stop) {
  if (manifest.launcher && manifest.launcher->v > options.launcherVersion) {
    if (options.justSelfUpdated) {
      events_.log("launcher v" + std::to_string(manifest.launcher->v) +
                  " published but this one was just self-updated — not looping");
    } else if (const auto status = parts_->selfUpdate.run(*manifest.launcher, stop)) {
      return Outcome::relaunched(*status);
    }
  }
  if (manifest.min_launcher && options.launcherVersion < *manifest.min_launcher) {
    const std::string status = options.packageManaged ? texts_.needLauncherPackage() : texts_.needLauncher();
    events_.emit(finalEvent(Phase::failed, status, ""));
    return Outcome::failed();
  }
  return std::nullopt;
}

Outcome UpdateRun::updateFiles(const Manifest& manifest, bool wasInstalled, std::stop_token stop) {
  Installer& installer = parts_->installer;
  InstalledCheck::Result checked;
  try {
    // The record's stamps are read only now, once the new manifest's text is gone: a game
    // of many files has a lot of both.
    const std::string recordedApp = installer.state() ? installer.state()->head.app : std::string();
    checked = parts_->check.check(manifest, recordedApp, installer.readStamps(manifest.files), stop);
  } catch (const std::exception& error) {
    return failed(error);
  }
  parts_->check.log(manifest, checked);
  const FileList& todo = checked.fetch;
  if (todo.empty()) return verified(upToDate(manifest, std::move(checked.stamps), checked.modeChanged), manifest, 0);

  // What the last update kept is two builds old once this one comes: its room is the
  // download's.
  if (!goingBack() && !installer.records(manifest)) dropPrevious();
  announceDownload(manifest, wasInstalled);
  try {
    parts_->download.stage(RootPlaces::appName(manifest), todo, std::move(checked.installed), stop,
                           {extensionFor(manifest), manifest.files, checked.earlier});
  } catch (const std::exception& error) {
    return downloadFailed(error);
  }

  events_.emit(finalEvent(Phase::installing, texts_.installing(), ""));
  try {
    installer.finish(manifest, std::move(checked.stamps), todo, checked.modeChanged);
  } catch (const std::exception& error) {
    return failed(error);
  }
  if (options.verifyAll) events_.log("verify: repaired " + std::to_string(todo.size()) + " files");
  return verified(ready(manifest, "installed " + std::to_string(todo.size()) + " files"), manifest, todo.size());
}

Outcome UpdateRun::verified(Outcome outcome, const Manifest& manifest, std::size_t repaired) const {
  if (options.verifyAll && outcome == Outcome::ready()) {
    const auto files = static_cast<std::int64_t>(manifest.files.size());
    showVerified(repaired == 0 ? texts_.verifiedIntact(files)
                               : texts_.verifiedRepaired(files, static_cast<std::int64_t>(repaired)));
  }
  return outcome;
}

void UpdateRun::showVerified(std::string result) const {
  // After the final event: the window shows what the verify found under its status.
  UpdateEvent shown;
  shown.detail = std::move(result);
  events_.emit(shown);
}

Outcome UpdateRun::verifyOffline(std::stop_token stop) {
  std::optional<Manifest> installed;
  InstalledCheck::Result checked;
  try {
    installed = parts_->installer.readRecordedManifest();
    if (!installed) throw LauncherError("installed.json cannot be read");
    checked = parts_->check.check(*installed, installed->app, FileStamps(installed->files), stop);
  } catch (const std::exception& error) {
    // Not verified, and nothing changed: the game plays as it is.
    events_.log(std::string("verify: ") + error.what());
    events_.emit(finalEvent(Phase::offline, texts_.offline(), ""));
    return Outcome::offline();
  }
  const std::string files = std::to_string(installed->files.size());
  const FileList& damaged = checked.fetch;
  if (damaged.empty()) {
    events_.log("verify: " + files + " files checked, all intact");
    events_.emit(finalEvent(Phase::offline, texts_.offline(), ""));
    showVerified(texts_.verifiedIntact(static_cast<std::int64_t>(installed->files.size())));
    return Outcome::offline();
  }
  // Damage that only the server could repair: the run fails, the files named.
  constexpr std::size_t named = 10;
  std::string names;
  for (std::size_t i = 0; i < std::min(damaged.size(), named); ++i) names += (i == 0 ? "" : ", ") + damaged[i]->p;
  if (damaged.size() > named) names += ", …";
  events_.log("verify: " + files + " files checked, " + std::to_string(damaged.size()) + " damaged (" + names + ")");
  events_.emit(finalEvent(Phase::failed, texts_.damagedOffline(static_cast<std::int64_t>(damaged.size())), names));
  return Outcome::failed();
}

const StoreExtension* UpdateRun::extensionFor(const Manifest& manifest) const {
  const StoreExtensionRead& read = parts_->manifests.extension();
  std::string ignored = read.ignored;
  if (read.extension) {
    const std::optional<std::string> fault = storeExtensionFault(*read.extension, manifest);
    if (!fault) return &*read.extension;
    ignored = "store extension ignored: " + *fault;
  }
  if (!ignored.empty()) events_.log(ignored + "; plain objects only");
  return nullptr;
}

void UpdateRun::announceDownload(const Manifest& manifest, bool wasInstalled) const {
  UpdateEvent downloading;
  downloading.phase = Phase::downloading;
  downloading.status = wasInstalled ? texts_.downloadingUpdate(manifest.version, manifest.build)
                                    : texts_.downloadingGame();
  downloading.progress = 0.0;
  events_.emit(downloading);
}

Outcome UpdateRun::upToDate(const Manifest& manifest, FileStamps stamps, const FileList& modeChanged) {
  Installer& installer = parts_->installer;
  try {
    installer.finish(manifest, std::move(stamps), {}, modeChanged);
  } catch (const std::exception& error) {
    // Every file was found intact and the record already names this build: the game
    // is ready even when its record could not be rewritten (a full disk, say).
    if (!installer.records(manifest) || parts_->staging.hasJournal()) {
      return failed(error);
    }
    events_.log(std::string("could not record the install: ") + error.what());
  }
  return ready(manifest, "up to date");
}

Outcome UpdateRun::downloadFailed(const std::exception& error) {
  events_.log(std::string("download failed: ") + error.what());
  // A full or read-only disk is no network trouble: the run fails and says why, the
  // installed game untouched.
  if (isNoSpace(error)) {
    events_.emit(finalEvent(Phase::failed, texts_.noSpace(), noSpaceDetail(error, texts_)));
    return Outcome::failed();
  }
  if (isWriteRefused(error)) {
    events_.emit(finalEvent(Phase::failed, texts_.cannotWrite(utf8Of(options.root)), error.what()));
    return Outcome::failed();
  }
  if (isInUse(error)) {
    events_.emit(finalEvent(Phase::failed, texts_.fileInUse(), error.what()));
    return Outcome::failed();
  }
  if (!installedApp()) {
    events_.emit(finalEvent(Phase::failed, texts_.interrupted(), error.what()));
    return Outcome::failed();
  }
  events_.emit(finalEvent(Phase::offline, texts_.interruptedOld(), error.what()));
  return Outcome::offline();
}

Outcome UpdateRun::failed(const std::exception& error) {
  events_.log(std::string("install failed: ") + error.what());
  if (isNoSpace(error)) {
    events_.emit(finalEvent(Phase::failed, texts_.noSpace(), noSpaceDetail(error, texts_)));
  } else if (isInUse(error)) {
    events_.emit(finalEvent(Phase::failed, texts_.fileInUse(), error.what()));
  } else {
    events_.emit(finalEvent(Phase::failed, texts_.installFailed(error.what()), ""));
  }
  return Outcome::failed();
}

Outcome UpdateRun::missingChoice(const std::exception& error) {
  // The player asked for what the store does not have (or no longer has): the installed
  // game stays as it is, and the run says so rather than playing on as if offline.
  const std::string status = choice_.pinned ? texts_.noBuild(*choice_.pinned) : texts_.noChannel(choice_.channel);
  events_.emit(finalEvent(Phase::failed, status, error.what()));
  return Outcome::failed();
}

void UpdateRun::recordChoice() {
  const PlayerChoice chosen = choice_.record();
  if (chosen == recorded_ && !rewriteChoice_) return;
  try {
    ChoiceRecord(*root_).write(chosen);
    recorded_ = chosen;
    rewriteChoice_ = false;
  } catch (const std::exception& error) {
    // The build is installed; the next run keeps to the choice as it was.
    events_.log(std::string("could not record the choice: ") + error.what());
  }
}

std::string UpdateRun::versionLine(const Manifest& build, bool pinned) const {
  std::optional<std::string_view> channel;
  if (build.channel) channel = *build.channel;
  return texts_.versionOn(build.version, build.build, channel, pinned);
}

Outcome UpdateRun::ready(const Manifest& manifest, const std::string& summary) {
  recordChoice();
  UpdateEvent event = finalEvent(Phase::ready, texts_.ready(), "");
  event.progress = 1.0;
  event.versionLine = versionLine(manifest, choice_.pinned.has_value());
  events_.emit(event);
  events_.log(summary + " · network " + std::to_string(receivedBytes()) + " bytes (manifest " +
              std::to_string(manifestBytes()) + ")");
  return Outcome::ready();
}

}  // namespace quill
