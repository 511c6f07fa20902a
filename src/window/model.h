#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/phase.h"
#include "engine/update_event.h"
#include "engine/updater.h"
#include "texts/texts.h"

namespace quill {

// What the window shows, fed by the events of an update run. Lives on the main thread;
// events from the run's threads reach it through the main thread's queue, in order.
class Model : public QObject {
  Q_OBJECT

 public:
  // Opens an application as a new instance; throws with the reason when it cannot.
  using Opener = std::function<void(const std::filesystem::path& app)>;

  explicit Model(Texts texts);
  ~Model() override;

  const Texts& texts() const { return texts_; }
  Phase phase() const { return phase_; }
  const std::string& status() const { return status_; }
  const std::string& detail() const { return detail_; }
  double progress() const { return progress_; }
  const std::string& versionLine() const { return versionLine_; }
  // Each assignment notifies, even of the value already shown.
  void setPhase(Phase value);
  void setStatus(std::string value);
  void setDetail(std::string value);
  void setProgress(double value);
  void setVersionLine(std::string value);

  std::shared_ptr<Updater> updater;
  // Overrides canPlay; only the snapshot renderer sets it.
  std::optional<bool> previewPlayable;
  // How the game and a new launcher are opened and how the launcher quits; tests replace them.
  Opener openApplication;
  std::function<void()> quit;

  void apply(const UpdateEvent& event);
  // A fresh update run on its own thread; the window learns everything from its events.
  void start();
  // The same, hashing every installed file again and repairing what differs; nothing
  // while a run is busy.
  void verify();
  // The Retry button: a run of the kind that failed, verifying or not.
  void retry();
  // Whether the current run verifies every file: its detail line then says, once the run
  // has ended, what the verify found.
  bool verifying() const { return verifying_; }
  bool canPlay() const;
  void play();

 Q_SIGNALS:
  void changed();

 private:
  void startRun(bool verifyAll);

  Texts texts_;
  Phase phase_ = Phase::checking;
  std::string status_;
  std::string detail_;
  double progress_ = 0.0;
  std::string versionLine_;
  bool verifying_ = false;
  // Every run started; a run still working when the window closes is stopped and awaited.
  std::vector<std::jthread> runs_;
};

}  // namespace quill
