#include "app/headless.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/arguments.h"
#include "app/config.h"
#include "app/install_root.h"
#include "engine/updater.h"
#include "platform/open_application.h"

namespace quill::Headless {
namespace {

std::mutex printing;

// One whole line at a time, whichever thread prints it.
void printLine(const std::string& line) {
  std::lock_guard lock(printing);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void printEvent(const UpdateEvent& event) {
  if (event.status) {
    printLine("status [" + std::string(event.phase ? rawText(*event.phase) : "-") + "]: " + *event.status);
    if (event.detail && !event.detail->empty()) printLine("detail: " + *event.detail);
  }
  if (event.log) printLine("· " + *event.log);
}

}  // namespace

std::int32_t run() {
  std::optional<BaseUrl> base;
  try {
    base = Config::updateBase();
  } catch (const std::exception& error) {
    printLine(std::string("error: ") + error.what());
    return 2;
  }
  Updater updater(installRoot(), *base, true);
  const bool noLaunch = hasFlag("--no-launch");
  const auto started = std::chrono::steady_clock::now();
  updater.emit = printEvent;

  // The run works on its own thread; this one only waits for it.
  Outcome outcome = Outcome::failed();
  std::thread([&] { outcome = updater.run(); }).join();

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char summary[160];
  std::snprintf(summary, sizeof summary, "· time %.1f s · network %lld (manifest %lld)", seconds,
                static_cast<long long>(updater.received.value()), static_cast<long long>(updater.manifestBytes));
  printLine(summary);

  switch (outcome.kind) {
    case Outcome::Kind::relaunched:
      return outcome.status;
    case Outcome::Kind::failed:
      printLine("result: FAILED");
      return 1;
    case Outcome::Kind::ready:
      printLine("result: READY");
      break;
    case Outcome::Kind::offline:
      printLine("result: OFFLINE (installed version, not updated)");
      break;
  }
  const auto app = updater.installedApp();
  if (!app) {
    printLine("result: no installed app");
    return 1;
  }
  if (noLaunch) {
    printLine("launch: skipped (--no-launch): " + app->string());
    return 0;
  }
  try {
    const int status = openApplication(*app);
    printLine("launch: started " + app->string());
    return status;
  } catch (const std::exception& error) {
    printLine(std::string("launch failed: ") + error.what());
    return 1;
  }
}

}  // namespace quill::Headless
