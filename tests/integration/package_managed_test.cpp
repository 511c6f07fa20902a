// A launcher that a package manager installed: it never replaces itself, and a build
// that needs a newer launcher sends the player to the package.
#include <gmock/gmock.h>

#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/published_build.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;

// Written before each test and compared after the run, so a launcher that was replaced shows as
// changed bytes.
const std::string launcherScript = "#!/bin/sh\necho packaged launcher\n";

class PackageManaged : public testing::EngineTest {
 protected:
  // The members are initialised before this body runs, so `executable` already holds its full path
  // here. Every test thus starts with a launcher in place.
  PackageManaged() {
    testing::writeFile(executable, launcherScript);
    fs::permissions(executable, fs::perms(0755));
  }

  // A launcher bundle like the package's, reached from the manifest of build 11.
  UpdaterOptions packagedOptions(bool packaged = true, Language language = Language::english) {
    UpdaterOptions options = testOptions();
    options.launcherExecutable = executable;
    options.packageManaged = packaged;
    options.language = language;
    return options;
  }

  // Callers change the returned manifest and put it under manifest.json again; without that second
  // put the server would go on serving the unchanged one.
  Manifest publishGame() {
    return testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  }

  // The order of these three matters: `bundle` is built from `lib` and `executable` from `bundle`,
  // and members are initialised in the order they are declared.
  testing::TempDir lib;
  fs::path bundle = lib / "QuillmoorLauncher.app";
  fs::path executable = bundle / "Contents/MacOS/quillmoor-launcher";
};

TEST_F(PackageManaged, ANewerLauncherIsOnlyLoggedAndTheGameGoesOn) {
  for (const Language language : {Language::english, Language::russian}) {
    SCOPED_TRACE(language == Language::russian ? "ru" : "en");
    // Both languages share one fixture, so the first pass's events must go before the second is
    // judged.
    events.clear();
    Manifest manifest = publishGame();
    // One version above the running launcher is enough to count as newer. Nothing is served under
    // the digest of 64 a's, so an attempted download would show up in the request count below.
    manifest.launcher = LauncherInfo{testLauncherVersion + 1, std::string(64, 'a'), 1000};
    server.put("manifest.json", encodeManifest(manifest));
    updater = makeUpdater(packagedOptions(true, language));

    EXPECT_EQ(updater->run(), Outcome::ready());

    // Log lines are English whatever the player's language.
    EXPECT_THAT(logLines(), Contains("launcher v2 is published; the package manager updates this launcher"));
    for (const UpdateEvent& event : eventsSnapshot()) EXPECT_NE(event.phase, Phase::selfUpdating);
    EXPECT_EQ(server.requests("files/" + std::string(64, 'a')), 0);
    EXPECT_EQ(readFile(executable), launcherScript);
    // The bundle is the one entry in its folder; a copy or a renamed old bundle left beside it
    // would make this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(lib.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(root.path() / "launcher-update"));
    EXPECT_TRUE(fs::exists(root.path() / "game/Quillmoor.app/Contents/MacOS/Quillmoor"));
  }
}

TEST_F(PackageManaged, ABuildThatNeedsANewerLauncherAsksForThePackage) {
  struct Case {
    bool packaged;
    Language language;
    std::string status;
  };
  const std::vector<Case> cases = {
      {true, Language::english, "A new launcher is needed — update the quillmoor-launcher package."},
      {true, Language::russian, "Нужен новый лаунчер — обновите пакет quillmoor-launcher."},
      {false, Language::english, "A new launcher is needed — download it from the game site."},
  };
  Manifest manifest = publishGame();
  // Set one above the running version, this stops the run altogether, where a newer `launcher`
  // entry alone lets the game go on.
  manifest.min_launcher = testLauncherVersion + 1;
  server.put("manifest.json", encodeManifest(manifest));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    events.clear();
    // The server counts across all cases, so each case is measured by the difference.
    const int requestsBefore = server.totalRequests();
    updater = makeUpdater(packagedOptions(c.packaged, c.language));

    EXPECT_EQ(updater->run(), Outcome::failed());

    const auto seen = eventsSnapshot();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().phase, Phase::failed);
    EXPECT_EQ(seen.back().status, c.status);
    EXPECT_EQ(seen.back().detail, "");
    // The last event must carry the status alone, so that no progress, version or log text comes
    // with the message.
    EXPECT_FALSE(seen.back().progress || seen.back().versionLine || seen.back().log);
    EXPECT_EQ(server.totalRequests() - requestsBefore, 1);  // the manifest only
    EXPECT_FALSE(fs::exists(root.path() / "game"));
  }
}

// The counterpart of the first test: the same newer launcher with `packageManaged` off. The run
// still ends ready, so a failed self-update does not keep the player from the game.
TEST_F(PackageManaged, WithoutTheSettingTheBundleIsStillReplaced) {
  Manifest manifest = publishGame();
  manifest.launcher = LauncherInfo{testLauncherVersion + 1, std::string(64, 'a'), 1000};
  server.put("manifest.json", encodeManifest(manifest));
  updater = makeUpdater(packagedOptions(false));

  EXPECT_EQ(updater->run(), Outcome::ready());

  // The archive is not there, so the attempt fails, but it was made.
  EXPECT_EQ(server.requests("files/" + std::string(64, 'a')), 1);
  EXPECT_THAT(logLines(), Contains(::testing::StartsWith("self-update failed: ")));
}

}  // namespace
}  // namespace quill
