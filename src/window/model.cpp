#include "window/model.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/launcher_log.h"
#include "app/updater_setup.h"
#include "formats/control_characters.h"
#include "platform/open_application.h"
#include "texts/texts.h"

namespace quill {
namespace {

// Runs a job on the main thread, after what is already queued there.
template <typename Job>
void onMainThread(Job job) {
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

Model::Model(Texts texts) : texts_(texts), status_(texts_.checking()) {
  openApplication = [](const std::filesystem::path& app) { quill::openApplication(app); };
  quit = [] { QCoreApplication::quit(); };
}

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
  if (event.phase) setPhase(*event.phase);
  // Details can carry a server's texts: shown as text, never acted on.
  if (event.status) setStatus(withoutControlCharacters(*event.status));
  if (event.detail) setDetail(withoutControlCharacters(*event.detail));
  if (event.progress) setProgress(*event.progress);
  if (event.versionLine) setVersionLine(withoutControlCharacters(*event.versionLine));
}

void Model::start() { startRun(false); }

void Model::verify() {
  const bool busy = phase_ == Phase::checking || phase_ == Phase::downloading || phase_ == Phase::installing ||
                    phase_ == Phase::selfUpdating || phase_ == Phase::launching;
  if (!busy) startRun(true);
}

void Model::retry() { startRun(verifying_); }

void Model::startRun(bool verifyAll) {
  std::optional<UpdaterOptions> options;
  try {
    options = updaterOptionsOfThisProcess(texts_.language());
    options->verifyAll = options->verifyAll || verifyAll;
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
  auto next = std::make_shared<Updater>(std::move(*options), std::move(events),
                                        std::make_unique<OpenAndQuit>(self, openApplication));
  updater = next;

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
