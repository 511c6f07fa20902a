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

  // On the fixture's root, or on another one.
  std::unique_ptr<Updater> makeUpdater(const std::optional<std::filesystem::path>& at = std::nullopt) {
    HttpSettings http;
    http.idleLimit = std::chrono::milliseconds(1000);
    http.manifestIdleLimit = std::chrono::milliseconds(1000);
    auto made = std::make_unique<Updater>(at.value_or(root.path()), *BaseUrl::parse(server.base()), true, http);
    made->retryDelays = {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::milliseconds(4)};
    made->manifestRetryPause = std::chrono::milliseconds(1);
    made->emit = [this](const UpdateEvent& event) {
      std::lock_guard lock(eventsMutex);
      events.push_back(event);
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

  std::vector<UpdateEvent> eventsSnapshot() {
    std::lock_guard lock(eventsMutex);
    return events;
  }

  TempDir root;
  TestServer server;
  std::mutex eventsMutex;
  std::vector<UpdateEvent> events;
  std::unique_ptr<Updater> updater;
};

}  // namespace quill::testing
