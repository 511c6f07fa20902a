// A store's channels and a build the player pins, end to end through the engine: the
// publisher writes the store, the test server serves it, the launcher follows what the
// player asked for and records it beneath the root.
#include <gmock/gmock.h>

#include <filesystem>

#include "crypto/ed25519.h"
#include "engine/run/update_run.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/file_io.h"
#include "publish/publisher.h"
#include "support/engine_fixture.h"
#include "support/root_paths.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// Each run gets a new updater, so what lasts from one run to the next is what the launcher wrote
// beneath its root. The tests therefore check the files there as well as the outcome.
class Channels : public testing::EngineTest {
 protected:
  // Build `build` of `channel` into the store, its files telling both apart, signed and
  // valid for `validFor` from `at`.
  Manifest publishBuild(const std::string& channel, std::int64_t build,
                        std::chrono::seconds validFor = std::chrono::days(30),
                        std::chrono::system_clock::time_point at = clock) {
    // Each channel and build gets its own source folder, such as "app-beta21", so publishing one
    // leaves the sources of the others alone.
    const fs::path app = work / ("app-" + channel + std::to_string(build)) / "Quillmoor.app";
    testing::writeFile(app / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    // a.txt names the build and lets installedText() tell which one is installed. same.txt is
    // identical in all builds, which the test of joining a channel counts on.
    testing::writeFile(app / "Contents/Resources/a.txt", channel + " build " + std::to_string(build));
    testing::writeFile(app / "Contents/Resources/same.txt", std::string(5000, 's'));
    PublishRequest request;
    request.appDir = app;
    request.storeDir = store;
    request.version = "0.4." + std::to_string(build);
    request.build = build;
    request.channel = channel;
    request.signKey = work / "key.pem";
    request.validFor = validFor;
    // Signing time comes from the caller, so a build can be long expired by the fixed clock
    // without any waiting.
    request.now = at;
    const Manifest published = publish(request).manifest;
    serveStore();
    return published;
  }
  // Puts each file of the store on the server under its relative path, such as
  // "channels/beta/manifest.json". Tests also call it to undo files they replaced on the server.
  void serveStore() {
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
      if (entry.is_regular_file()) server.put(entry.path().lexically_relative(store).string(), readFile(entry.path()));
    }
  }
  // An update run that asks for `choice`, with the fixture's key trusted.
  Outcome runAsking(ChoiceRequest choice = {}, ManifestTrust trust = {}) {
    UpdaterOptions options = testOptions();
    options.trustedKeys = {key.publicKey};
    options.manifestTrust = trust;
    // Expiry is judged by the fixed clock, the same one publishBuild signs by, so the results do
    // not depend on the day the tests run.
    options.wallClock = [] { return clock; };
    options.choice = std::move(choice);
    {
      // Clears the events so that lastStatus() and lastVersionLine() speak of this run alone. The
      // inner block releases the lock before the updater starts, so an event handler that needs
      // the mutex is not held up.
      std::lock_guard lock(eventsMutex);
      events.clear();
    }
    // The updater stays in the fixture after the run. The helpers below take their paths from it,
    // so they may be used only after a first runAsking().
    updater = makeUpdater(std::move(options));
    return updater->run();
  }
  static ChoiceRequest channel(const std::string& name) { return {name, std::nullopt}; }
  static ChoiceRequest pin(std::int64_t build) {
    return {std::nullopt, BuildRequest{BuildRequest::Kind::number, build}};
  }
  // Not the same as asking for nothing: an empty request keeps a recorded pin, while this one
  // drops it.
  static ChoiceRequest latest() { return {std::nullopt, BuildRequest{BuildRequest::Kind::latest, 0}}; }

  InstalledState installed() { return decodeInstalledState(readFile(testing::pathsOf(*updater).statePath())); }
  std::string installedText() {
    return readFile(testing::pathsOf(*updater).root / "game/Quillmoor.app/Contents/Resources/a.txt");
  }
  fs::path choiceFile() { return testing::pathsOf(*updater).root / "choice.json"; }
  // Later events overwrite earlier ones, so this is the last status shown, or nullopt if no event
  // carried one.
  std::optional<std::string> lastStatus() {
    std::optional<std::string> status;
    for (const UpdateEvent& event : eventsSnapshot()) {
      if (event.status) status = event.status;
    }
    return status;
  }
  std::optional<std::string> lastVersionLine() {
    std::optional<std::string> line;
    for (const UpdateEvent& event : eventsSnapshot()) {
      if (event.versionLine) line = event.versionLine;
    }
    return line;
  }

  // The launcher's clock in these tests: 2027-03-01T12:00:00Z.
  static constexpr std::int64_t now = 1'803'902'400;
  // Static, because publishBuild uses it as a default argument and the wallClock lambda reads it
  // without a capture.
  static inline const std::chrono::system_clock::time_point clock{std::chrono::seconds(now)};

  testing::TempDir work;
  fs::path store = work / "store";
  // The private key has to be on disk before the first publish. The initializer writes it into
  // `work`, so `work` must stay declared above.
  Ed25519::KeyPair key = [this] {
    Ed25519::KeyPair made = Ed25519::generate();
    testing::writeFile(work / "key.pem", made.privateKeyPem);
    return made;
  }();
};

TEST_F(Channels, AChosenChannelIsFollowedUntilThePlayerGoesBack) {
  publishBuild("default", 20);
  publishBuild("beta", 21);
  ASSERT_EQ(runAsking(), Outcome::ready());
  EXPECT_EQ(installedText(), "default build 20");
  EXPECT_FALSE(fs::exists(choiceFile()));
  EXPECT_EQ(server.requests("channels/beta/manifest.json"), 0);

  ASSERT_EQ(runAsking(channel("beta")), Outcome::ready());
  EXPECT_EQ(installedText(), "beta build 21");
  EXPECT_EQ(installed().manifest.channel, "beta");
  EXPECT_EQ(readFile(choiceFile()), R"({"channel":"beta"})");
  EXPECT_EQ(lastVersionLine(), "Test version 0.4.21 · build 21 · beta");
  EXPECT_EQ(updater->choice(), (ChoiceInEffect{"beta", std::nullopt}));

  // Asked for nothing, a later run stays on the channel and takes its next build.
  publishBuild("beta", 22);
  // Remembered so that the next run can be shown not to ask for the default channel's manifest at
  // all while it follows beta.
  const int rootManifests = server.requests("manifest.json");
  ASSERT_EQ(runAsking(), Outcome::ready());
  EXPECT_EQ(installedText(), "beta build 22");
  EXPECT_EQ(server.requests("manifest.json"), rootManifests);

  // Goes from build 22 down to 20, which is accepted because the player asked for the channel by
  // name.
  ASSERT_EQ(runAsking(channel("default")), Outcome::ready());
  EXPECT_EQ(installedText(), "default build 20");
  EXPECT_FALSE(fs::exists(choiceFile())) << "the default channel's newest build needs no record";
  EXPECT_FALSE(installed().manifest.channel.has_value());
  EXPECT_EQ(lastVersionLine(), "Test version 0.4.20 · build 20");
}

TEST_F(Channels, OnlyTheChannelAskedForIsTaken) {
  publishBuild("default", 20);
  publishBuild("beta", 21);
  publishBuild("nightly", 25);
  // A server that hands one channel's signed manifest out as another's.
  const auto swap = [&](const std::string& to, const std::string& from) {
    // Copies from the store on disk, not from what the server currently holds, and takes the
    // signature along. The signature therefore matches, and the channel name is the only thing
    // left to refuse.
    server.put(to, readFile(store / from));
    server.put(to + ".sig", readFile(store / (from + ".sig")));
  };
  swap("channels/beta/manifest.json", "channels/nightly/manifest.json");
  // Nothing is installed yet, so a refusal means failed. Once build 20 is installed, the same kind
  // of refusal further down gives offline.
  EXPECT_EQ(runAsking(channel("beta")), Outcome::failed());
  EXPECT_TRUE(
      logged("channels/beta/manifest.json refused: it is the manifest of channel nightly, not of channel beta"));
  EXPECT_FALSE(fs::exists(choiceFile()));

  swap("manifest.json", "channels/beta/manifest.json");
  EXPECT_EQ(runAsking(), Outcome::failed());
  EXPECT_TRUE(logged("manifest.json refused: it is the manifest of channel beta, not of the default channel"));

  // Swapping a path with itself puts the genuine default manifest back; serveStore() then restores
  // beta's.
  swap("manifest.json", "manifest.json");
  serveStore();
  ASSERT_EQ(runAsking(), Outcome::ready());
  // The other way round: the default channel's manifest names no channel.
  swap("channels/beta/manifest.json", "manifest.json");
  EXPECT_EQ(runAsking(channel("beta")), Outcome::offline());
  EXPECT_TRUE(
      logged("channels/beta/manifest.json refused: it is the manifest of the default channel, not of channel beta"));
  EXPECT_EQ(installedText(), "default build 20");
}

TEST_F(Channels, SwitchingToALowerBuildIsAllowedOnlyWhenAsked) {
  publishBuild("default", 20);
  publishBuild("beta", 15);
  ASSERT_EQ(runAsking(), Outcome::ready());
  ASSERT_EQ(runAsking(channel("beta")), Outcome::ready());
  EXPECT_EQ(installed().manifest.build, 15);
  // The highest build seen drops from 20 to 15 on the switch. If it stayed at 20, beta's next
  // build, 16, would count as a rollback.
  EXPECT_EQ(installed().highestBuild, 15) << "the channel's builds are held to what the player chose";

  publishBuild("beta", 16);
  ASSERT_EQ(runAsking(), Outcome::ready());
  EXPECT_EQ(installed().manifest.build, 16);
  // An older build of the channel served again, unasked: the rollback rule holds.
  server.put("channels/beta/manifest.json", readFile(store / "channels/beta/builds/15.json"));
  // The history entry for build 15 is properly signed, so only the comparison with the installed
  // build 16 can stop it.
  server.put("channels/beta/manifest.json.sig", readFile(store / "channels/beta/builds/15.json.sig"));
  EXPECT_EQ(runAsking(), Outcome::offline());
  EXPECT_TRUE(logged("channels/beta/manifest.json refused: build 15 is older than build 16 installed here"));

  // The floor holds even for what the player asks for.
  serveStore();
  // {false, 21} sets 21 as the oldest build accepted. Asking for the channel excuses going below
  // the installed build but not below this floor, so build 20 is refused. A refused request is not
  // recorded either: the choice stays on beta.
  EXPECT_EQ(runAsking(channel("default"), {false, 21}), Outcome::offline());
  EXPECT_TRUE(logged("manifest.json refused: build 20 is older than build 21, the oldest this launcher accepts"));
  EXPECT_EQ(installed().manifest.build, 16);
  EXPECT_EQ(readFile(choiceFile()), R"({"channel":"beta"})");
}

TEST_F(Channels, AChannelOrBuildTheStoreLacksIsAClearErrorAndTheGameStays) {
  publishBuild("default", 20);
  ASSERT_EQ(runAsking(), Outcome::ready());
  // Kept to compare byte for byte afterwards: neither failed request may rewrite the installed
  // state.
  const std::string record = readFile(testing::pathsOf(*updater).statePath());

  // Asking for something that does not exist gives failed even with a game installed, unlike a
  // refused manifest, which gives offline. The installed app stays usable all the same.
  EXPECT_EQ(runAsking(channel("nope")), Outcome::failed());
  EXPECT_EQ(lastStatus(), "The update server has no channel \"nope\".");
  EXPECT_TRUE(logged("manifest: the store has no channel nope (HTTP 404 for channels/nope/manifest.json)"));

  EXPECT_EQ(runAsking(pin(7)), Outcome::failed());
  EXPECT_EQ(lastStatus(), "The update server has no build 7.");
  EXPECT_TRUE(logged("the store has no build 7 of the default channel (HTTP 404 for builds/7.json)"));

  EXPECT_EQ(readFile(testing::pathsOf(*updater).statePath()), record);
  EXPECT_FALSE(fs::exists(choiceFile()));
  EXPECT_EQ(installedText(), "default build 20");
  EXPECT_TRUE(updater->installedApp().has_value());
}

TEST_F(Channels, APinnedBuildIsTakenPastItsExpiryAndKeptUntilLatest) {
  // Build 1 was signed for a week, long ago; build 2 is current.
  publishBuild("default", 1, std::chrono::days(7), clock - std::chrono::days(60));
  // Build 1 was signed 60 days before the clock for 7 days, so it expired 53 days ago. Published
  // second, build 2 becomes the channel's current manifest.
  publishBuild("default", 2);
  ASSERT_EQ(runAsking(), Outcome::ready());
  ASSERT_EQ(installed().manifest.build, 2);

  ASSERT_EQ(runAsking(pin(1)), Outcome::ready());
  EXPECT_EQ(installedText(), "default build 1");
  EXPECT_EQ(readFile(choiceFile()), R"({"build":1})");
  EXPECT_EQ(lastVersionLine(), "Test version 0.4.1 · build 1 · pinned");
  // A pin sets aside the expiry but not the signature, which is still fetched for the history
  // entry.
  EXPECT_GE(server.requests("builds/1.json.sig"), 1);

  // Later runs keep to the pin, whatever the channel's newest build.
  publishBuild("default", 3);
  ASSERT_EQ(runAsking(), Outcome::ready());
  EXPECT_EQ(installed().manifest.build, 1);
  EXPECT_EQ(updater->choice(), (ChoiceInEffect{"default", 1}));

  // Drops the pin and moves on to build 3. The default channel without a pin is the normal state,
  // so the record is removed.
  ASSERT_EQ(runAsking(latest()), Outcome::ready());
  EXPECT_EQ(installed().manifest.build, 3);
  EXPECT_FALSE(fs::exists(choiceFile()));
}

TEST_F(Channels, APinnedBuildMustBeTheOneNamedAndSignedAndAboveTheFloor) {
  publishBuild("default", 1);
  publishBuild("default", 2);
  ASSERT_EQ(runAsking(), Outcome::ready());
  // Each case damages the served store in its own way, or raises the floor, and names the log line
  // expected for it.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    ManifestTrust trust;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"a history entry that holds another build",
       [&] {
         // Build 2's entry with its own valid signature, served under build 1's name: only the
         // build number inside gives it away.
         server.put("builds/1.json", readFile(store / "builds/2.json"));
         server.put("builds/1.json.sig", readFile(store / "builds/2.json.sig"));
       },
       {},
       "builds/1.json refused: it holds build 2, not build 1"},
      {"a history entry without its signature",
       [&] { server.always("builds/1.json.sig", testing::Answer(testing::Answer::Kind::status, 404)); },
       {},
       "builds/1.json refused: no signature (HTTP 404 for builds/1.json.sig)"},
      {"below the floor", [] {}, {false, 2}, "builds/1.json refused: build 1 is older than build 2"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The genuine files go back first and the case then spoils them; the other way round, the
    // damage would be undone before the run.
    serveStore();
    testCase.spoil();
    EXPECT_EQ(runAsking(pin(1), testCase.trust), Outcome::offline());
    EXPECT_TRUE(logged(testCase.refusal)) << ::testing::PrintToString(logLines());
    EXPECT_EQ(installed().manifest.build, 2);
    EXPECT_FALSE(fs::exists(choiceFile()));
    // Lifts the 404 set by the second case. If it stayed, the third case would be refused for its
    // missing signature before showing that the floor works.
    server.always("builds/1.json.sig", testing::Answer(testing::Answer::Kind::serve));
  }
}

TEST_F(Channels, ABrokenChoiceRecordKeepsToTheInstalledBuildsChannelAndSaysSo) {
  publishBuild("default", 20);
  publishBuild("beta", 21);
  ASSERT_EQ(runAsking(channel("beta")), Outcome::ready());
  publishBuild("beta", 22);
  // The first record is valid JSON with a channel name that is not acceptable; the second cannot
  // be parsed at all. Both have to lead to the same fallback.
  for (const std::string& broken : {std::string("{\"channel\":\"../x\"}"), std::string("not json")}) {
    SCOPED_TRACE(broken);
    testing::writeFile(choiceFile(), broken);
    // Asked of the updater left from the previous run, so the damaged record is handled outside a
    // run too: the channel comes from the installed build.
    EXPECT_EQ(updater->choice(), (ChoiceInEffect{"beta", std::nullopt}));
    ASSERT_EQ(runAsking(), Outcome::ready());
    EXPECT_TRUE(logged("choice.json cannot be read ("));
    EXPECT_TRUE(logged("); following channel beta, the installed build's"));
    EXPECT_EQ(installedText(), "beta build 22");
    // The run also repairs the record, writing back the channel it fell back to.
    EXPECT_EQ(readFile(choiceFile()), R"({"channel":"beta"})");
  }
}

TEST_F(Channels, JoiningAChannelFetchesWhatDiffers) {
  publishBuild("default", 20);
  ASSERT_EQ(runAsking(), Outcome::ready());
  publishBuild("beta", 21);
  // The script and same.txt are equal in both builds, while a.txt changes from "default build 20"
  // to "beta build 21": two files up to date and one to fetch.
  ASSERT_EQ(runAsking(channel("beta")), Outcome::ready());
  // Of the three files only the one the channel changed crosses the network.
  EXPECT_THAT(linesStarting("check: "), Contains(HasSubstr("2 files up to date, 1 to fetch")));
}

}  // namespace
}  // namespace quill
