#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/updater.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace quill::testing {

// A temporary install root, a test server and an updater between them with every
// pause and time-out shortened; the events it emits are collected.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { updater = makeUpdater(); }

  static constexpr int testLauncherVersion = 1;

  // The options of the fixture's updaters: the fixture's root and server, English,
  // launcher version `testLauncherVersion`, every pause shortened.
  UpdaterOptions testOptions(const std::optional<std::filesystem::path>& at = std::nullopt) {
    UpdaterOptions options{.root = at.value_or(root.path()), .base = *BaseUrl::parse(server.base())};
    options.headless = true;
    options.launcherVersion = testLauncherVersion;
    options.http.idleLimit = std::chrono::milliseconds(1000);
    options.http.manifestIdleLimit = std::chrono::milliseconds(1000);
    options.retryDelays = {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::milliseconds(4)};
    options.manifestRetryPause = std::chrono::milliseconds(1);
    return options;
  }

  // On the fixture's root, or on another one.
  std::unique_ptr<Updater> makeUpdater(const std::optional<std::filesystem::path>& at = std::nullopt) {
    return makeUpdater(testOptions(at));
  }

  // With options of the test's own, events collected all the same.
  std::unique_ptr<Updater> makeUpdater(UpdaterOptions options) {
    auto made = std::make_unique<Updater>(std::move(options));
    made->emit = [this](const UpdateEvent& event) {
      std::lock_guard lock(eventsMutex);
      events.push_back(event);
    };
    made->note = [this](const std::string& line) {
      std::lock_guard lock(eventsMutex);
      notes.push_back(line);
    };
    return made;
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(eventsMutex);
    std::vector<std::string> lines;
    for (const auto& event : events) {
      if (event.log) lines.push_back(*event.log);
    }
    return lines;
  }

  // What went to the launcher's log file only.
  std::vector<std::string> notesSnapshot() {
    std::lock_guard lock(eventsMutex);
    return notes;
  }

  std::vector<UpdateEvent> eventsSnapshot() {
    std::lock_guard lock(eventsMutex);
    return events;
  }

  TempDir root;
  TestServer server;
  std::mutex eventsMutex;
  std::vector<UpdateEvent> events;
  std::vector<std::string> notes;
  std::unique_ptr<Updater> updater;
};

}  // namespace quill::testing
