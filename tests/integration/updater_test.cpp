#include <gmock/gmock.h>

#include "formats/encode.h"
#include "support/engine_fixture.h"

namespace quill {
namespace {

using UpdaterBasics = testing::EngineTest;

TEST_F(UpdaterBasics, LayoutUnderTheRoot) {
  const Manifest unnamed{"1", 1, std::nullopt, "", std::nullopt, {}, std::nullopt};
  Manifest other = unnamed;
  other.app = "Other.app";
  EXPECT_EQ(updater->appDir(unnamed), root.path() / "game" / "Quillmoor.app");
  EXPECT_EQ(updater->appDir(other), root.path() / "game" / "Other.app");
  EXPECT_EQ(updater->stagedFiles(), root.path() / "staging" / "files");
  EXPECT_EQ(updater->stagedChunks(), root.path() / "staging" / "chunks");
  EXPECT_EQ(updater->stateURL(), root.path() / "installed.json");
}

TEST_F(UpdaterBasics, LoadStateTreatsAnyProblemAsNotInstalled) {
  EXPECT_FALSE(updater->TEST_loadState());
  for (const std::string bad : {"", "not json", R"({"manifest":{"version":"1","build":1,"app":"","files":[]}})"}) {
    testing::writeFile(updater->stateURL(), bad);
    EXPECT_FALSE(updater->TEST_loadState()) << bad;
  }
  const InstalledState state{{"1", 1, std::nullopt, "", std::nullopt, {}, std::nullopt}, {}};
  testing::writeFile(updater->stateURL(), encodeInstalledState(state));
  EXPECT_EQ(updater->TEST_loadState(), state);
}

TEST_F(UpdaterBasics, InstalledAppNeedsAStateAndAnExecutableFolder) {
  const Manifest manifest{"1", 1, std::nullopt, "Q.app", std::nullopt, {}, std::nullopt};
  const auto macos = updater->appDir(manifest) / "Contents" / "MacOS";
  std::filesystem::create_directories(macos);
  testing::writeFile(macos / "Q", std::string("#!/bin/sh\n"));
  EXPECT_FALSE(updater->installedApp());  // a complete game, but no state

  updater->TEST_state() = InstalledState{manifest, {}};
  EXPECT_EQ(updater->installedApp(), updater->appDir(manifest));
  std::filesystem::remove(macos / "Q");
  EXPECT_FALSE(updater->installedApp());  // empty folder
  std::filesystem::remove(macos);
  EXPECT_FALSE(updater->installedApp());  // no folder
}

TEST(UpdaterEvents, LogCarriesOnlyTheLineAndNothingIsEmittedUnasked) {
  testing::TempDir root;
  Updater updater(UpdaterOptions{.root = root.path(), .base = *BaseUrl::parse("http://127.0.0.1:9/")});
  updater.TEST_log("no sink set: nothing happens");
  std::vector<UpdateEvent> seen;
  updater.emit = [&](const UpdateEvent& event) { seen.push_back(event); };
  updater.TEST_log("line");
  UpdateEvent expected;
  expected.log = "line";
  EXPECT_THAT(seen, ::testing::ElementsAre(expected));
}

}  // namespace
}  // namespace quill
