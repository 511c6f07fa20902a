#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/terminal_hand_over.h"
#include "engine/run/engine_parts.h"
#include "engine/run/update_run.h"
#include "engine/updater.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "support/root_paths.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace quill::testing {

// What the engine's parts refer to, made before them.
struct PartsFoundation {
  PartsFoundation(UpdaterOptions given, EventSink sink, std::unique_ptr<HandOver> handing)
      : options(std::move(given)), root(options.root, true), events(std::move(sink)), handOver(std::move(handing)) {}

  const UpdaterOptions options;
  const RootFolder root;
  const EventSink events;
  const std::unique_ptr<HandOver> handOver;
  std::optional<InstallLock> rootLock;
};

// The terminal's hand-over, with no arguments to pass on.
inline std::unique_ptr<HandOver> terminalHandOver() {
  return std::make_unique<TerminalHandOver>(std::vector<std::string>{});
}

// The engine's parts on one root, with the options, open root and event sink they refer
// to, for tests that drive one part at a time. No lock is taken.
class PartsOnRoot : public PartsFoundation, public EngineParts {
 public:
  PartsOnRoot(UpdaterOptions given, EventSink sink, std::unique_ptr<HandOver> handing = terminalHandOver())
      : PartsFoundation(std::move(given), std::move(sink), std::move(handing)),
        EngineParts(PartsFoundation::options, root, events, *handOver, rootLock) {}
};

// A temporary install root, a test server and an updater between them with every
// pause and time-out shortened; the events it emits are collected. The server answers
// from the test's first use of `server` on (its address aside): a test that never uses
// it starts none, and its updaters find the port refusing.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    updater = makeUpdater();
    engine = makeParts();
  }

  static constexpr int testLauncherVersion = 1;

  // The options of the fixture's updaters: the fixture's root and server, English,
  // launcher version `testLauncherVersion`, every pause shortened.
  UpdaterOptions testOptions(const std::optional<std::filesystem::path>& at = std::nullopt) {
    UpdaterOptions options{.root = at.value_or(root.path()), .base = *BaseUrl::parse(server.base())};
    options.launcherVersion = testLauncherVersion;
    options.http.idleLimit = std::chrono::milliseconds(1000);
    options.http.manifestIdleLimit = std::chrono::milliseconds(1000);
    // A carrier held back on purpose for a moment (while a disk fills, say) is not
    // given up for it; tests of slow carriers set the product's grace.
    options.http.extensionIdleLimit = std::chrono::milliseconds(1000);
    options.http.extensionGrace = std::chrono::milliseconds(1000);
    options.retryDelays = {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::milliseconds(4)};
    options.manifestRetryPause = std::chrono::milliseconds(1);
    return options;
  }

  // On the fixture's root, or on another one.
  std::unique_ptr<Updater> makeUpdater(const std::optional<std::filesystem::path>& at = std::nullopt) {
    return makeUpdater(testOptions(at));
  }

  // With options (and a hand-over) of the test's own, events collected all the same.
  std::unique_ptr<Updater> makeUpdater(UpdaterOptions options,
                                       std::unique_ptr<HandOver> handOver = terminalHandOver()) {
    const EventSink sink = collecting();
    return std::make_unique<Updater>(std::move(options), UpdaterEvents{sink.emit, sink.note}, std::move(handOver));
  }

  // A run as an updater makes it, resolving paths beneath the root as asked.
  std::unique_ptr<UpdateRun> makeRun(UpdaterOptions options, RootFolder::Resolution resolution) {
    const EventSink sink = collecting();
    return std::make_unique<UpdateRun>(std::move(options), UpdaterEvents{sink.emit, sink.note}, terminalHandOver(),
                                       resolution);
  }

  // The engine's parts, on the fixture's root or another one, or with options of the
  // test's own; events collected as the updaters' are.
  std::unique_ptr<PartsOnRoot> makeParts(const std::optional<std::filesystem::path>& at = std::nullopt) {
    return makeParts(testOptions(at));
  }
  std::unique_ptr<PartsOnRoot> makeParts(UpdaterOptions options,
                                         std::unique_ptr<HandOver> handOver = terminalHandOver()) {
    return std::make_unique<PartsOnRoot>(std::move(options), collecting(), std::move(handOver));
  }

  // installed.json whole, when the next run would take it as a record.
  std::optional<InstalledState> recordOnDisk() {
    auto fresh = makeParts();
    fresh->installer.loadState();
    if (!fresh->installer.state()) return std::nullopt;
    return decodeInstalledState(readFile(testing::pathsOf(*updater).statePath()));
  }

  // The check of `manifest` against what `engine`'s installer recorded, with its log line.
  InstalledCheck::Result checkInstalled(const Manifest& manifest) {
    const auto& recorded = engine->installer.state();
    InstalledCheck::Result result = engine->check.check(manifest, recorded ? recorded->head.app : std::string(),
                                                        engine->installer.readStamps(manifest.files));
    engine->check.log(manifest, result);
    return result;
  }

  // A table of stamps as installed.json keeps them: by path.
  static std::map<std::string, Stamp> stampsByPath(const FileStamps& stamps) {
    std::map<std::string, Stamp> byPath;
    stamps.visitInPathOrder([&](const ManifestFile& file, const Stamp& stamp) { byPath.emplace(file.p, stamp); });
    return byPath;
  }

  // A sink that collects into `events` and `notes`.
  EventSink collecting() {
    EventSink sink;
    sink.emit = [this](const UpdateEvent& event) {
      std::lock_guard lock(eventsMutex);
      events.push_back(event);
    };
    sink.note = [this](const std::string& line) {
      std::lock_guard lock(eventsMutex);
      notes.push_back(line);
    };
    return sink;
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(eventsMutex);
    std::vector<std::string> lines;
    for (const auto& event : events) {
      if (event.log) lines.push_back(*event.log);
    }
    return lines;
  }

  // Whether a log line holds `part`.
  bool logged(const std::string& part) {
    for (const std::string& line : logLines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The log lines that begin with `start`, in order.
  std::vector<std::string> linesStarting(std::string_view start) {
    std::vector<std::string> found;
    for (std::string& line : logLines()) {
      if (line.starts_with(start)) found.push_back(std::move(line));
    }
    return found;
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
  TestServer server{TestServer::Start::onFirstUse};
  std::mutex eventsMutex;
  std::vector<UpdateEvent> events;
  std::vector<std::string> notes;
  std::unique_ptr<Updater> updater;
  std::unique_ptr<PartsOnRoot> engine;  // on the fixture's root
};

}  // namespace quill::testing
