/*
 * Checks the fixed places beneath an installation root and what the updater concludes from the
 * files it finds there, without running an update. The tests write the state record, the app
 * folder and the install journal by hand, then ask whether the record can be read and whether
 * there is a game to start. The last test takes the event sink by itself.
 */
#include <gmock/gmock.h>

#include "engine/core/root_places.h"
#include "engine/run/update_run.h"
#include "formats/encode.h"
#include "support/engine_fixture.h"
#include "support/root_paths.h"

namespace quill {
namespace {

using UpdaterBasics = testing::EngineTest;

TEST_F(UpdaterBasics, LayoutUnderTheRoot) {
  const Manifest unnamed{"1", 1, std::nullopt, "", std::nullopt, {}, std::nullopt};
  // The two manifests differ in the app name alone: an empty one falls back to Quillmoor.app, and
  // a given one is used as it stands.
  Manifest other = unnamed;
  other.app = "Other.app";
  EXPECT_EQ(RootPlaces::appName(unnamed), "game/Quillmoor.app");
  EXPECT_EQ(RootPlaces::appName(other), "game/Other.app");
  EXPECT_EQ(RootPlaces::stagedFilesName, "staging/files");
  EXPECT_EQ(RootPlaces::stagedChunksName, "staging/chunks");
  EXPECT_EQ(RootPlaces::stateName, "installed.json");
}

TEST_F(UpdaterBasics, LoadStateTreatsAnyProblemAsNotInstalled) {
  EXPECT_FALSE(recordOnDisk());
  // The last text is well-formed JSON, so being parseable is not enough to count as a record.
  for (const std::string bad : {"", "not json", R"({"manifest":{"version":"1","build":1,"app":"","files":[]}})"}) {
    testing::writeFile(testing::pathsOf(*updater).statePath(), bad);
    EXPECT_FALSE(recordOnDisk()) << bad;
  }
  // The counterpart to the bad texts: a record from the encoder reads back equal, even with an
  // empty app name and no files.
  const InstalledState state{{"1", 1, std::nullopt, "", std::nullopt, {}, std::nullopt}, {}};
  testing::writeFile(testing::pathsOf(*updater).statePath(), encodeInstalledState(state));
  EXPECT_EQ(recordOnDisk(), state);
}

// Begins with nothing but the game, adds the record to get a positive answer, then takes away one
// condition at a time.
TEST_F(UpdaterBasics, InstalledAppNeedsAStateAndAnExecutableFolder) {
  const Manifest manifest{"1", 1, std::nullopt, "Q.app", std::nullopt, {}, std::nullopt};
  const auto macos = testing::pathsOf(*updater).appDir(manifest) / "Contents" / "MacOS";
  std::filesystem::create_directories(macos);
  testing::writeFile(macos / "Q", std::string("#!/bin/sh\n"));
  EXPECT_FALSE(updater->installedApp());  // a complete game, but no state

  testing::writeFile(testing::pathsOf(*updater).statePath(), encodeInstalledState(InstalledState{manifest, {}}));
  EXPECT_EQ(updater->installedApp(), testing::pathsOf(*updater).appDir(manifest));
  // An install that is noted but not completed leaves no whole game to start.
  testing::writeFile(root.path() / RootPlaces::installJournalName, encodeManifest(manifest));
  EXPECT_FALSE(updater->installedApp());
  // The journal goes first, so that the refusals below come from the missing executable and folder
  // alone.
  std::filesystem::remove(root.path() / RootPlaces::installJournalName);
  std::filesystem::remove(macos / "Q");
  EXPECT_FALSE(updater->installedApp());  // empty folder
  std::filesystem::remove(macos);
  EXPECT_FALSE(updater->installedApp());  // no folder
}

TEST(UpdaterBasicsWithoutRoot, NoRootMeansNoGameAndNothingIsMade) {
  testing::TempDir parent;
  // The updater is only constructed and asked, never run, so nothing needs to answer at this
  // address.
  const Updater updater(UpdaterOptions{.root = parent / "missing", .base = *BaseUrl::parse("http://127.0.0.1:9/")});
  EXPECT_FALSE(updater.installedApp());
  EXPECT_FALSE(std::filesystem::exists(parent / "missing"));
}

TEST(EventSinkLog, CarriesOnlyTheLineAndNothingIsEmittedUnasked) {
  EventSink sink;
  sink.log("no sink set: nothing happens");
  std::vector<UpdateEvent> seen;
  sink.emit = [&](const UpdateEvent& event) { seen.push_back(event); };
  sink.log("line");
  // Whole events are compared, so a log line that also set some other field would fail here.
  UpdateEvent expected;
  expected.log = "line";
  EXPECT_THAT(seen, ::testing::ElementsAre(expected));
}

}  // namespace
}  // namespace quill
