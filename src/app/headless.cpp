#include "app/headless.h"

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "app/arguments.h"
#include "app/launcher_log.h"
#include "app/print_line.h"
#include "app/terminal_hand_over.h"
#include "app/transcript.h"
#include "app/updater_setup.h"
#include "engine/updater.h"
#include "platform/interrupt_watcher.h"
#include "platform/open_application.h"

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

}  // namespace

std::int32_t run(Language language) {
  std::optional<UpdaterOptions> options;
  try {
    options = updaterOptionsOfThisProcess(language);
  } catch (const std::exception& error) {
    printErrorLine(std::string("error: ") + error.what());
    return 2;
  }
  const auto transcript = hasFlag("--json") ? makeJsonTranscript(printLine) : makeTextTranscript(printLine);
  const auto show = [&](const UpdateEvent& event) {
    if (event.log) logToFile(*event.log);
    transcript->event(event);
  };

  Updater updater(std::move(*options), {show, [](const std::string& line) { logToFile(line); }},
                  std::make_unique<TerminalHandOver>(TerminalHandOver::argumentsOfThisProcess()));
  const bool noLaunch = hasFlag("--no-launch");
  const auto started = std::chrono::steady_clock::now();

  // Ctrl-C or SIGTERM cancels the run through its stop token: transfers stop, staging
  // stays for the next run, and the lock on the root is released as the run unwinds.
  std::stop_source stopRun;
  std::atomic<int> interruptedBy = 0;
  Outcome outcome = Outcome::failed();
  {
    const InterruptWatcher watcher([&](int signal) {
      interruptedBy = signal;
      show(logEvent("interrupted"));
      stopRun.request_stop();
    });
    // The run works on its own thread; this one only waits for it.
    std::thread([&] { outcome = updater.run(stopRun.get_token()); }).join();
  }

  transcript->summary({std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                       updater.receivedBytes(), updater.manifestBytes()});
  // A new launcher took the run over and has reported its own result.
  if (outcome.kind == Outcome::Kind::relaunched) return outcome.status;

  RunResult result;
  if (interruptedBy != 0) {
    // Whatever the run reached, an interrupted run never starts the game.
    result.result = RunResult::Result::interrupted;
    result.exitStatus = 128 + interruptedBy;
  } else {
    result.result = resultOf(outcome);
    if (outcome.kind != Outcome::Kind::failed) result = launchGame(updater, result, noLaunch);
  }
  transcript->result(result);
  logToFile("terminal run ended with status " + std::to_string(result.exitStatus));
  return result.exitStatus;
}

}  // namespace quill::Headless
