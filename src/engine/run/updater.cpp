#include "engine/updater.h"

#include "engine/install/choice_record.h"
#include "engine/install/install_record.h"
#include "engine/install/previous_build.h"
#include "engine/run/update_run.h"

namespace quill {
namespace {

// The engine's sink for what the front end gave; an empty function does nothing.
EventSink sinkOf(const UpdaterEvents& events) {
  EventSink sink;
  if (events.onEvent) sink.emit = events.onEvent;
  if (events.onNote) sink.note = events.onNote;
  return sink;
}

}  // namespace

UpdateRun::UpdateRun(UpdaterOptions chosen, UpdaterEvents events, std::unique_ptr<HandOver> handing,
                     RootFolder::Resolution resolving)
    : options(std::move(chosen)),
      given(std::move(events)),
      handOver(std::move(handing)),
      resolution(resolving),
      texts_(options.language),
      events_(sinkOf(given)) {}

UpdateRun::~UpdateRun() = default;

std::optional<std::filesystem::path> UpdateRun::installedApp() const {
  if (parts_) return parts_->installer.installedApp();
  try {
    // Before a run nothing is made: a root that is not there has no game.
    const RootFolder root(options.root, false, resolution);
    InstallRecord record(root);
    record.read();
    return record.installedApp();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ChoiceInEffect UpdateRun::choice() const {
  try {
    const RootFolder root(options.root, false, resolution);
    PlayerChoice recorded = ChoiceRecord(root).read();
    // As a run takes it: the installed build's channel where the record names none.
    if (!recorded.channel) {
      InstallRecord record(root);
      record.read();
      if (record.build()) recorded.channel = record.build()->head.channel;
    }
    return choiceOf(recorded);
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::int64_t> UpdateRun::previousBuild() const {
  try {
    const RootFolder root(options.root, false, resolution);
    if (const std::optional<InstalledState> kept = PreviousBuild(root).read()) return kept->manifest.build;
  } catch (const std::exception&) {
    // No root yet, or none that can be read: nothing to go back to.
  }
  return std::nullopt;
}

Updater::Updater(UpdaterOptions options, UpdaterEvents events, std::unique_ptr<HandOver> handOver)
    : run_(std::make_unique<UpdateRun>(std::move(options), std::move(events), std::move(handOver))) {}

Updater::~Updater() = default;

const UpdateRun& runOf(const Updater& updater) { return *updater.run_; }

Outcome Updater::run(std::stop_token stop) { return run_->run(stop); }
std::optional<std::filesystem::path> Updater::installedApp() const { return run_->installedApp(); }
ChoiceInEffect Updater::choice() const { return run_->choice(); }
std::optional<std::int64_t> Updater::previousBuild() const { return run_->previousBuild(); }
std::int64_t Updater::receivedBytes() const { return run_->receivedBytes(); }
std::int64_t Updater::manifestBytes() const { return run_->manifestBytes(); }

}  // namespace quill
