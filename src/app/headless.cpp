#include "app/headless.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "app/arguments.h"
#include "app/launcher_log.h"
#include "app/print_line.h"
#include "app/terminal_hand_over.h"
#include "app/terminal_progress.h"
#include "app/transcript.h"
#include "app/updater_setup.h"
#include "engine/updater.h"
#include "formats/control_characters.h"
#include "formats/store_channels.h"
#include "platform/interrupt_watcher.h"
#include "platform/live_line.h"
#include "platform/open_application.h"
#include "platform/terminal.h"

namespace quill::Headless {
namespace {

UpdateEvent logEvent(std::string line) {
  UpdateEvent event;
  event.log = std::move(line);
  return event;
}

RunResult::Result resultOf(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::ready:
      return RunResult::Result::ready;
    case Outcome::Kind::offline:
      return RunResult::Result::offline;
    default:
      return RunResult::Result::failed;
  }
}

// Starts the installed game unless told not to, and says what became of it.
RunResult launchGame(const Updater& updater, RunResult result, bool noLaunch) {
  const auto app = updater.installedApp();
  if (!app) {
    result.launch = RunResult::Launch::noApp;
    return result;
  }
  result.app = app->string();
  if (noLaunch) {
    result.launch = RunResult::Launch::skipped;
    result.exitStatus = 0;
    return result;
  }
  try {
    result.exitStatus = openApplication(*app);
    result.launch = RunResult::Launch::started;
  } catch (const std::exception& error) {
    result.launch = RunResult::Launch::failed;
    result.error = error.what();
  }
  return result;
}

// What became of the run and the game: an interrupted run never starts the game,
// whatever the run reached.
RunResult endOf(const Updater& updater, const Outcome& outcome, int interruptedBy) {
  RunResult result;
  if (interruptedBy != 0) {
    result.result = RunResult::Result::interrupted;
    result.exitStatus = 128 + interruptedBy;
    return result;
  }
  result.result = resultOf(outcome);
  if (outcome.kind != Outcome::Kind::failed) result = launchGame(updater, result, hasFlag("--no-launch"));
  return result;
}

// The run on a thread of its own, this one waiting. Ctrl-C or SIGTERM cancels it through
// its stop token: transfers and waits stop, staging stays for the next run, and the lock
// on the root is released as the run unwinds. The signal is 0 when none came.
std::pair<Outcome, int> runWatched(Updater& updater, const std::function<void(const UpdateEvent&)>& show) {
  std::stop_source stopRun;
  std::atomic<int> interruptedBy = 0;
  Outcome outcome = Outcome::failed();
  {
    const InterruptWatcher watcher([&](int signal) {
      interruptedBy = signal;
      show(logEvent("interrupted"));
      stopRun.request_stop();
    });
    std::thread([&] { outcome = updater.run(stopRun.get_token()); }).join();
  }
  return {outcome, interruptedBy.load()};
}

// Why a run ended failed or offline, in the words of its final event: its status, and
// its detail in brackets when it has one.
class FinalReason {
 public:
  void note(const UpdateEvent& event) {
    if (!event.phase || !event.status || (*event.phase != Phase::failed && *event.phase != Phase::offline)) return;
    const std::lock_guard lock(mutex_);
    reason_ = withoutControlCharacters(*event.status);
    if (event.detail && !event.detail->empty()) *reason_ += " (" + withoutControlCharacters(*event.detail) + ")";
  }
  std::optional<std::string> line(const Outcome& outcome) {
    if (outcome.kind != Outcome::Kind::failed && outcome.kind != Outcome::Kind::offline) return std::nullopt;
    const std::lock_guard lock(mutex_);
    return reason_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> reason_;
};

}  // namespace

std::int32_t run(Language language) {
  std::optional<UpdaterOptions> options;
  try {
    options = updaterOptionsOfThisProcess(language);
  } catch (const std::exception& error) {
    printErrorLine(std::string("error: ") + error.what());
    return 2;
  }
  // A person watching standard error sees the progress there, on one line of its own
  // that stays off standard output; where both reach one screen, each line of the
  // transcript moves it out of the way.
  LiveLine live(stderr);
  const bool oneScreen = sameDestination(stdout, stderr);
  const LineSink print = [&](std::string_view line) {
    if (oneScreen) {
      live.around([&] { printLine(line); });
    } else {
      printLine(line);
    }
  };
  const auto transcript = hasFlag("--json") ? makeJsonTranscript(print) : makeTextTranscript(print);
  TerminalProgress progress(live, Texts(language));
  FinalReason reason;
  const auto show = [&](const UpdateEvent& event) {
    if (event.log) logToFile(*event.log);
    // The live line first: a new phase erases it before the phase's line is printed.
    if (live.onTerminal()) progress.event(event);
    transcript->event(event);
    reason.note(event);
  };

  Updater updater(std::move(*options), {show, [](const std::string& line) { logToFile(line); }},
                  std::make_unique<TerminalHandOver>(TerminalHandOver::argumentsOfThisProcess()));
  const auto started = std::chrono::steady_clock::now();
  const auto [outcome, interruptedBy] = runWatched(updater, show);
  live.clear();

  RunSummary summary{std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                     updater.receivedBytes(), updater.manifestBytes()};
  const ChoiceInEffect choice = updater.choice();
  if (choice.channel != defaultChannel) summary.channel = choice.channel;
  summary.pinnedBuild = choice.pinnedBuild;
  transcript->summary(summary);
  // A new launcher took the run over and has reported its own result.
  if (outcome.kind == Outcome::Kind::relaunched) return outcome.status;

  const RunResult result = endOf(updater, outcome, interruptedBy);
  transcript->result(result);
  // Standard error gets the reason once more, unless it is where the transcript went.
  if (interruptedBy == 0 && !oneScreen) {
    if (const auto line = reason.line(outcome)) printErrorLine(*line);
  }
  logToFile("terminal run ended with status " + std::to_string(result.exitStatus));
  return result.exitStatus;
}

}  // namespace quill::Headless
