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
  // The channel and pin the install root keeps to, as read at each start and when a run
  // ends.
  const ChoiceInEffect& choice() const { return choice_; }
  // The build the last update replaced, when the game can go back to it.
  const std::optional<std::int64_t>& previousBuild() const { return previousBuild_; }
  // The store's channels besides the default one (its signed index): not asked for yet,
  // on their way, come (perhaps none), or not to be had (no server, a refused index).
  enum class ChannelList { unknown, loading, loaded, unavailable };
  ChannelList channelList() const { return channelList_; }
  const std::vector<std::string>& channels() const { return channels_; }
  // Fetches the store's index on a thread of its own, unless it is on its way already;
  // `channelsChanged` when the list has come or cannot come.
  void loadChannels();
  // A run that installs the newest build of `channel` ("default" too) and keeps to it,
  // or that follows the newest build again after a pin; nothing while a run is busy.
  void chooseChannel(const std::string& channel);
  // Goes back to the build the last update replaced, from what it kept.
  void backToPrevious();
  void followNewest();
  bool canPlay() const;
  void play();

 Q_SIGNALS:
  void changed();
  void channelsChanged();

 private:
  bool busy() const;
  // `ask`: what the player asked for in the window, which later runs ask for until one
  // has installed it; nothing asked leaves the command line's choice.
  void startRun(bool verifyAll, std::optional<ChoiceRequest> ask = std::nullopt);

  Texts texts_;
  Phase phase_ = Phase::checking;
  std::string status_;
  std::string detail_;
  double progress_ = 0.0;
  std::string versionLine_;
  bool verifying_ = false;
  ChoiceInEffect choice_;
  std::optional<std::int64_t> previousBuild_;
  // What the next runs ask for: the command line's until a run reaches ready, then the
  // record's (nothing asked), or what the player chose in the window.
  std::optional<ChoiceRequest> asked_;
  ChannelList channelList_ = ChannelList::unknown;
  std::vector<std::string> channels_;
  // Every run started; a run still working when the window closes is stopped and awaited.
  std::vector<std::jthread> runs_;
};

}  // namespace quill
