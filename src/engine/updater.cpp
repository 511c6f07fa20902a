/*
 * Passes each public call of an Updater on to the one UpdateRun it owns, and sets that object up
 * from the options and callbacks moved into it. Asking for the installed game works before and
 * after a run: the run's parts answer once they exist, the record on disk until then.
 */
#include "engine/updater.h"

#include "engine/install_record.h"
#include "engine/update_run.h"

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

// Members are initialised in the order the class declares them, whatever the order here: `places`
// and `texts_` read the moved-in `options`, and `events_` the moved-in `given`, so both sources
// must stay declared first.
UpdateRun::UpdateRun(UpdaterOptions chosen, UpdaterEvents events, std::unique_ptr<HandOver> handing)
    : options(std::move(chosen)),
      places{options.root},
      given(std::move(events)),
      handOver(std::move(handing)),
      texts_(options.language),
      events_(sinkOf(given)) {}

UpdateRun::~UpdateRun() = default;

std::optional<std::filesystem::path> UpdateRun::installedApp() const {
  if (parts_) return parts_->installer.installedApp();
  try {
    // Before a run nothing is made: a root that is not there has no game.
    const RootFolder root(options.root, false, options.resolution);
    InstallRecord record(root);
    record.read();
    return record.installedApp();
  } catch (const std::exception&) {
    // A root that cannot be opened or a record that cannot be read counts as no game, not as an
    // error.
    return std::nullopt;
  }
}

Updater::Updater(UpdaterOptions options, UpdaterEvents events, std::unique_ptr<HandOver> handOver)
    : run_(std::make_unique<UpdateRun>(std::move(options), std::move(events), std::move(handOver))) {}

// Defined here because the header only declares UpdateRun, and deleting it through the unique_ptr
// needs the whole type.
Updater::~Updater() = default;

const UpdaterOptions& Updater::options() const { return run_->options; }
const RootPlaces& Updater::places() const { return run_->places; }
const UpdaterEvents& Updater::events() const { return run_->given; }
HandOver& Updater::handOver() const { return *run_->handOver; }
Outcome Updater::run(std::stop_token stop) { return run_->run(stop); }
std::optional<std::filesystem::path> Updater::installedApp() const { return run_->installedApp(); }
std::int64_t Updater::receivedBytes() const { return run_->receivedBytes(); }
std::int64_t Updater::manifestBytes() const { return run_->manifestBytes(); }

}  // namespace quill
