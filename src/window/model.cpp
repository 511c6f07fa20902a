/*
 * Turns the window's commands into update runs, and the events of those runs into the state the
 * window draws. startRun() gives each run its own Updater and thread; events come back through
 * onMainThread() to apply(), which sets the fields and emits changed(). Queued jobs check a
 * QPointer first, because the model may be gone by the time they run. A request made in the window
 * stays in asked_ until a run reaches ready.
 */
#include "window/model.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/launcher_log.h"
#include "app/updater_setup.h"
#include "engine/store_channels.h"
#include "formats/control_characters.h"
#include "platform/open_application.h"
#include "texts/texts.h"

namespace quill {
namespace {

// Runs a job on the main thread, after what is already queued there.
template <typename Job>
void onMainThread(Job job) {
  // The job's context is the application, not the model, so it runs even after the model is
  // destroyed; each caller tests its QPointer inside the job for that reason.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

// The window's hand-over: the new launcher opens as a new instance and this one quits,
// even when it could not be opened (the bundle on disk is the new one already).
class OpenAndQuit : public HandOver {
 public:
  OpenAndQuit(QPointer<Model> model, Model::Opener open) : model_(std::move(model)), open_(std::move(open)) {}

  bool passesTheRoot() const override { return false; }
  std::optional<std::int32_t> start(const std::filesystem::path& bundle, const std::filesystem::path&) override {
    try {
      open_(bundle);
    } catch (const std::exception&) {
      // It quits all the same.
    }
    onMainThread([model = model_] {
      if (model) model->quit();
    });
    return 0;
  }

 private:
  const QPointer<Model> model_;
  const Model::Opener open_;
};

}  // namespace

// texts_ has to stay declared before status_ in the class: members initialise in declaration
// order, and the first status is read from it.
Model::Model(Texts texts) : texts_(texts), status_(texts_.checking()) {
  openApplication = [](const std::filesystem::path& app) { quill::openApplication(app); };
  quit = [] { QCoreApplication::quit(); };
}

// runs_ is the last member and so the first destroyed: its threads are told to stop and joined
// while the other members still exist.
Model::~Model() = default;

void Model::setPhase(Phase value) {
  phase_ = value;
  Q_EMIT changed();
}
void Model::setStatus(std::string value) {
  status_ = std::move(value);
  Q_EMIT changed();
}
void Model::setDetail(std::string value) {
  detail_ = std::move(value);
  Q_EMIT changed();
}
void Model::setProgress(double value) {
  progress_ = value;
  Q_EMIT changed();
}
void Model::setVersionLine(std::string value) {
  versionLine_ = std::move(value);
  Q_EMIT changed();
}

void Model::apply(const UpdateEvent& event) {
  if (event.phase &&
      (*event.phase == Phase::ready || *event.phase == Phase::offline || *event.phase == Phase::failed)) {
    // A run that reached ready recorded what it was asked for: later runs keep to the record.
    if (*event.phase == Phase::ready) asked_ = ChoiceRequest{};
    // Read before setPhase() emits changed(), so a listener that redraws on the new phase finds
    // the choice and previous build the run left.
    if (updater) {
      choice_ = updater->choice();
      previousBuild_ = updater->previousBuild();
    }
  }
  // An absent field keeps what is shown, while an empty string that is present clears it.
  if (event.phase) setPhase(*event.phase);
  // Details can carry a server's texts: shown as text, never acted on.
  if (event.status) setStatus(withoutControlCharacters(*event.status));
  if (event.detail) setDetail(withoutControlCharacters(*event.detail));
  if (event.progress) setProgress(*event.progress);
  if (event.versionLine) setVersionLine(withoutControlCharacters(*event.versionLine));
}

void Model::start() { startRun(false); }

// phase_ starts as checking, so even before start() a verify or a channel choice does nothing.
bool Model::busy() const {
  return phase_ == Phase::checking || phase_ == Phase::downloading || phase_ == Phase::installing ||
         phase_ == Phase::selfUpdating || phase_ == Phase::launching;
}

void Model::verify() {
  if (!busy()) startRun(true);
}

void Model::retry() { startRun(verifying_); }

void Model::chooseChannel(const std::string& channel) {
  if (!busy()) startRun(false, ChoiceRequest{channel, std::nullopt});
}

void Model::backToPrevious() {
  if (!busy()) startRun(false, ChoiceRequest{std::nullopt, BuildRequest{BuildRequest::Kind::previous, 0}});
}

void Model::followNewest() {
  if (!busy()) startRun(false, ChoiceRequest{std::nullopt, BuildRequest{BuildRequest::Kind::latest, 0}});
}

void Model::loadChannels() {
  // Once loaded or unavailable, the next call fetches anew; channels_ keeps the old names until
  // the answer comes.
  if (channelList_ == ChannelList::loading) return;
  channelList_ = ChannelList::loading;
  Q_EMIT channelsChanged();
  const QPointer<Model> self(this);
  runs_.emplace_back([self, language = texts_.language()](std::stop_token stop) {
    std::optional<std::vector<std::string>> channels;
    try {
      channels = storeChannels(updaterOptionsOfThisProcess(language), stop);
    } catch (const std::exception& error) {
      logToFile(std::string("channels: ") + error.what());
    }
    // An empty list counts as loaded with no channels; an exception leaves the optional empty,
    // which gives unavailable and clears the names.
    onMainThread([self, channels] {
      if (!self) return;
      self->channelList_ = channels ? ChannelList::loaded : ChannelList::unavailable;
      self->channels_ = channels.value_or(std::vector<std::string>{});
      Q_EMIT self->channelsChanged();
    });
  });
}

void Model::startRun(bool verifyAll, std::optional<ChoiceRequest> ask) {
  if (ask) asked_ = std::move(ask);
  std::optional<UpdaterOptions> options;
  try {
    options = updaterOptionsOfThisProcess(texts_.language());
    options->verifyAll = options->verifyAll || verifyAll;
    // Without a value the command line's choice stands. After ready, asked_ holds an empty request
    // that replaces it: a launcher started with a channel option asks for nothing on its second
    // run and follows the record.
    if (asked_) options->choice = *asked_;
  } catch (const std::exception& error) {
    // A broken QUILL_UPDATE_URL: nothing to run against, and the window says why.
    setPhase(Phase::failed);
    setStatus(texts_.noServer());
    setDetail(error.what());
    return;
  }
  const QPointer<Model> self(this);
  UpdaterEvents events;
  events.onEvent = [self](const UpdateEvent& event) {
    if (event.log) logToFile(*event.log);
    onMainThread([self, event] {
      if (self) self->apply(event);
    });
  };
  events.onNote = [](const std::string& line) { logToFile(line); };
  verifying_ = options->verifyAll;
  // The run's thread holds its own reference, so an Updater that a later run replaces in the
  // member lives on until its thread is done.
  auto next = std::make_shared<Updater>(std::move(*options), std::move(events),
                                        std::make_unique<OpenAndQuit>(self, openApplication));
  updater = next;
  choice_ = next->choice();
  previousBuild_ = next->previousBuild();

  setPhase(Phase::checking);
  setStatus(texts_.checking());
  setDetail("");
  runs_.emplace_back([next](std::stop_token stop) { next->run(stop); });
}

bool Model::canPlay() const {
  if (previewPlayable) return *previewPlayable;
  if (phase_ != Phase::ready && phase_ != Phase::offline) return false;
  return updater && updater->installedApp().has_value();
}

void Model::play() {
  if (!updater) return;
  const auto app = updater->installedApp();
  if (!app) return;
  setPhase(Phase::launching);
  setStatus(texts_.launching());
  std::optional<std::string> failure;
  try {
    openApplication(*app);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const QPointer<Model> self(this);
  // On failure the phase goes to ready, where canPlay() can hold again, and the status line
  // carries the reason.
  onMainThread([self, failure] {
    if (!self) return;
    if (!failure) {
      self->quit();
      return;
    }
    self->setPhase(Phase::ready);
    self->setStatus(self->texts_.notStarted(*failure));
  });
}

}  // namespace quill
