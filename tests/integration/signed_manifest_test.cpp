// A launcher built with trusted keys takes only manifests signed by one of them, and no
// signed build older than the one it installed unless the publisher marked a rollback.
#include <gmock/gmock.h>

#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "engine/run/update_run.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/file_io.h"
#include "publish/publisher.h"
#include "support/engine_fixture.h"
#include "support/published_build.h"
#include "support/root_paths.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using testing::Answer;
using ::testing::Contains;
using ::testing::HasSubstr;

// The span only views the string's own storage, so the string must outlive every use of it; a
// temporary is fine just for the length of the call it is passed to.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each test first puts a build on the server with serve(), may then spoil the manifest or its
// signature, and last makes and runs an updater. Updaters made one after another without a root of
// their own share the fixture's root, which is how a later run meets the build that an earlier one
// installed.
class SignedManifest : public testing::EngineTest {
 protected:
  // The wall clock is pinned to `clock`, so expiry times relative to `now` give the same outcome
  // and the same log text on whatever day the tests run. The default `trust` requires no expiry
  // and sets no floor that these builds would fall below.
  std::unique_ptr<Updater> trusting(std::vector<std::vector<std::uint8_t>> keys, ManifestTrust trust = {}) {
    UpdaterOptions options = testOptions();
    options.trustedKeys = std::move(keys);
    options.manifestTrust = trust;
    options.wallClock = [] { return clock; };
    return makeUpdater(std::move(options));
  }
  // Build `build` on the server, its manifest optionally marked as a rollback and
  // expiring at `expires`, signed by `key`.
  Manifest serve(std::int64_t build, bool rollback = false, std::optional<std::int64_t> expires = std::nullopt) {
    // The build number goes into both files' contents, so two builds differ in their bytes as well
    // as in their manifests, and a test can tell from a.txt which one is installed.
    Manifest manifest =
        testing::publish(server,
                         {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho " + std::to_string(build) + "\n", false, true},
                          {"Contents/Resources/a.txt", "alpha " + std::to_string(build)}},
                         "Quillmoor.app", build);
    if (rollback) manifest.rollback = true;
    manifest.expires = expires;
    // The text is encoded once, then both served and signed. The signature covers exact bytes, so
    // encoding separately for each use would make the two depend on the encoder giving identical
    // output.
    text = encodeManifest(manifest);
    server.put("manifest.json", text);
    // This signature file ends in a newline while signWith() below writes none; both forms are
    // taken as valid.
    server.put("manifest.json.sig", encodeBase64(Ed25519::sign(key.privateKeyPem, bytesOf(text))) + "\n");
    return manifest;
  }
  // Reads the record on disk under the current updater's root, not anything held in memory, so
  // `updater` must be set and a record must have been written before this is called.
  std::int64_t installedBuild() {
    return decodeInstalledState(readFile(testing::pathsOf(*updater).statePath())).manifest.build;
  }

  // The launcher's clock in these tests: 2027-03-01T12:00:00Z.
  static constexpr std::int64_t now = 1'803'902'400;
  // Static, so that the captureless lambdas given as wallClock can return it without holding on to
  // the fixture.
  static inline const std::chrono::system_clock::time_point clock{std::chrono::seconds(now)};
  // Expiry times are whole seconds since 1970, so a day is added to them as 86'400.
  static constexpr std::int64_t day = 86'400;

  // A fresh pair for each test, as the fixture is built anew for every one. `otherKey` makes
  // signatures that are well formed but come from a key the launcher trusts only where a test
  // lists it.
  Ed25519::KeyPair key = Ed25519::generate();
  Ed25519::KeyPair otherKey = Ed25519::generate();
  // The manifest exactly as last served. Tests that replace the signature sign these bytes, so
  // that the signer is the only thing that differs.
  std::string text;
};

TEST_F(SignedManifest, OnlyAManifestSignedByATrustedKeyIsTaken) {
  struct Case {
    const char* name;
    std::function<void()> spoil;  // after the build is served, signed
    std::vector<std::vector<std::uint8_t>> keys;
    const char* refusal;  // nothing: taken
  };
  // Replaces the signature alone and leaves manifest.json as serve() put it, so `what` may differ
  // from the bytes the launcher downloads.
  const auto signWith = [&](const Ed25519::KeyPair& by, const std::string& what) {
    server.put("manifest.json.sig", encodeBase64(Ed25519::sign(by.privateKeyPem, bytesOf(what))));
  };
  // The spoilers capture by reference and run only after serve(), so they see the text of the
  // manifest just served; while this table is being built, `text` is still empty.
  const std::vector<Case> cases = {
      {"signed by the trusted key", [] {}, {key.publicKey}, nullptr},
      {"missing",
       [&] { server.always("manifest.json.sig", Answer(Answer::Kind::status, 404)); },
       {key.publicKey},
       "manifest.json refused: no signature (HTTP 404 for manifest.json.sig)"},
      {"not base64",
       [&] { server.put("manifest.json.sig", "not a signature!"); },
       {key.publicKey},
       "manifest.json refused: its signature is not one base64 Ed25519 signature"},
      {"signed by another key",
       [&] { signWith(otherKey, text); },
       {key.publicKey},
       "manifest.json refused: not signed by a trusted key"},
      {"a signature of other bytes",
       [&] { signWith(key, text + " "); },
       {key.publicKey},
       "manifest.json refused: not signed by a trusted key"},
      {"the manifest changed by one byte after signing",
       [&] {
         std::string changed = text;
         // Turns the first "0.3." into "1.3.". The length and the JSON stay sound, so nothing but
         // the signature can give the change away. The manifest must contain "0.3.", or the index
         // would lie outside the string.
         changed[changed.find("0.3.")] = '1';
         server.put("manifest.json", changed);
       },
       {key.publicKey},
       "manifest.json refused: not signed by a trusted key"},
      {"the second of two trusted keys",
       [&] { signWith(otherKey, text); },
       {key.publicKey, otherKey.publicKey},
       nullptr},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A new root for every case, so no build from an earlier case is there to fall back on, and a
    // refusal ends in failed() instead of offline().
    testing::TempDir at;
    serve(11);
    testCase.spoil();
    // The wall clock is not pinned here, since the manifest served above carries no expiry time to
    // compare with it.
    UpdaterOptions options = testOptions(at.path());
    options.trustedKeys = testCase.keys;
    {
      // Three cases expect the same refusal text, so a line left over from one of them could
      // satisfy the next. The lock is needed because the events are shared with whatever thread
      // emits them.
      std::lock_guard lock(eventsMutex);
      events.clear();
    }
    updater = makeUpdater(std::move(options));
    const Outcome outcome = updater->run();
    if (testCase.refusal == nullptr) {
      EXPECT_EQ(outcome, Outcome::ready());
      EXPECT_EQ(installedBuild(), 11);
    } else {
      // As for a manifest that cannot be fetched: without a game, the run fails.
      EXPECT_EQ(outcome, Outcome::failed());
      EXPECT_TRUE(logged("manifest: " + std::string(testCase.refusal))) << ::testing::PrintToString(logLines());
      // A refused manifest must leave no record either, or the next start would take the build as
      // installed.
      EXPECT_FALSE(std::filesystem::exists(at.path() / "installed.json"));
    }
    // The "missing" case sets a standing 404 for this path. Unless it is lifted, the cases after
    // it would get that answer instead of the signature they put there.
    server.always("manifest.json.sig", Answer(Answer::Kind::serve));
  }
}

TEST_F(SignedManifest, ARefusedManifestLeavesTheInstalledGamePlayable) {
  serve(11);
  updater = trusting({key.publicKey});
  ASSERT_EQ(updater->run(), Outcome::ready());
  // serve() signs with the trusted key, so the foreign signature has to be put after it. It is
  // made over the very bytes served, which leaves the signer as the only ground for refusal.
  serve(12);
  server.put("manifest.json.sig", encodeBase64(Ed25519::sign(otherKey.privateKeyPem, bytesOf(text))));
  updater = trusting({key.publicKey});
  // offline() and not failed(): build 11 is already installed, so there is still a game to play.
  EXPECT_EQ(updater->run(), Outcome::offline());
  EXPECT_EQ(installedBuild(), 11);
}

TEST_F(SignedManifest, AnOlderBuildNeedsTheRollbackMark) {
  serve(12);
  updater = trusting({key.publicKey});
  ASSERT_EQ(updater->run(), Outcome::ready());

  // Properly signed by the trusted key, so only the order of the builds can refuse it.
  serve(11);
  updater = trusting({key.publicKey});
  EXPECT_EQ(updater->run(), Outcome::offline());
  EXPECT_TRUE(
      logged("manifest.json refused: build 11 is older than build 12 installed here and is not marked as a rollback"));
  EXPECT_EQ(installedBuild(), 12);

  // A mark on a manifest that never expires could be replayed for ever: it does not count.
  serve(11, true);
  updater = trusting({key.publicKey});
  EXPECT_EQ(updater->run(), Outcome::offline());
  EXPECT_TRUE(
      logged("manifest.json refused: build 11 is older than build 12 installed here, and its rollback mark "
             "counts only with an expiry time"));
  // Once expired, the mark is void with the rest of the manifest.
  serve(11, true, now - day);
  updater = trusting({key.publicKey});
  EXPECT_EQ(updater->run(), Outcome::offline());
  EXPECT_TRUE(
      logged("manifest.json refused: it expired at 2027-02-28T12:00:00Z and this computer's clock says "
             "2027-03-01T12:00:00Z"));
  EXPECT_EQ(installedBuild(), 12);

  // The mark counts now that the manifest has an expiry time still ahead: `now + day` is
  // 2027-03-02T12:00:00Z.
  serve(11, true, now + day);
  updater = trusting({key.publicKey});
  ASSERT_EQ(updater->run(), Outcome::ready());
  // After the rollback the record holds two numbers: the build in place, 11, and the highest one
  // ever installed here, 12.
  const InstalledState state = decodeInstalledState(readFile(testing::pathsOf(*updater).statePath()));
  EXPECT_EQ(state.manifest.build, 11);
  EXPECT_EQ(state.highestBuild, 12);  // what was installed here is not forgotten

  // Build 11 again without the mark: still older than the highest build seen.
  serve(11);
  updater = trusting({key.publicKey});
  // Against the installed build alone, 11 would not be older than 11 and would pass; it is refused
  // because the comparison uses the recorded 12. One accepted rollback thus does not open the way
  // for later unmarked ones.
  EXPECT_EQ(updater->run(), Outcome::offline());
}

TEST_F(SignedManifest, AnExpiredManifestIsRefusedAndTheGameStaysPlayable) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expires;
    bool requireExpiry;
    const char* refusal;  // nothing: taken
  };
  // The first two cases fix the boundary: a manifest is good while the clock is below its expiry
  // time and expired from that very second on, so `now + 1` is taken and `now` is refused.
  const std::vector<Case> cases = {
      {"expiring a second after the clock", now + 1, true, nullptr},
      {"expiring as the run starts", now, false,
       "manifest.json refused: it expired at 2027-03-01T12:00:00Z and this computer's clock says 2027-03-01T12:00:00Z"},
      {"expired long ago", now - 400 * day, false,
       "manifest.json refused: it expired at 2026-01-25T12:00:00Z and this computer's clock says 2027-03-01T12:00:00Z"},
      {"without an expiry, none required", std::nullopt, false, nullptr},
      {"without an expiry where one is required", std::nullopt, true,
       "manifest.json refused: it carries no expiry time, which this launcher requires"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    testing::TempDir at;
    // The first build gets an expiry time in every case, because the launcher that requires one
    // would otherwise refuse this install too and leave nothing to fall back on.
    serve(11, false, now + day);
    UpdaterOptions options = testOptions(at.path());
    options.trustedKeys = {key.publicKey};
    options.manifestTrust.requireExpiry = testCase.requireExpiry;
    options.wallClock = [] { return clock; };
    // This updater is gone at the end of the statement, before the second one is made on the same
    // root from the same options.
    ASSERT_EQ(makeUpdater(options)->run(), Outcome::ready());

    // Build 12 is newer and rightly signed, so its expiry time is the only thing that can decide
    // the outcome.
    serve(12, false, testCase.expires);
    {
      std::lock_guard lock(eventsMutex);
      events.clear();
    }
    updater = makeUpdater(options);
    const Outcome outcome = updater->run();
    const InstalledState state = decodeInstalledState(readFile(at.path() / "installed.json"));
    if (testCase.refusal == nullptr) {
      EXPECT_EQ(outcome, Outcome::ready());
      EXPECT_EQ(state.manifest.build, 12);
      EXPECT_EQ(state.manifest.expires, testCase.expires);  // recorded as it came
      continue;
    }
    // As for a manifest that cannot be fetched: the installed build stays and is played.
    EXPECT_EQ(outcome, Outcome::offline());
    EXPECT_TRUE(logged("manifest: " + std::string(testCase.refusal))) << ::testing::PrintToString(logLines());
    EXPECT_EQ(state.manifest.build, 11);
    EXPECT_EQ(readFile(at.path() / "game/Quillmoor.app/Contents/Resources/a.txt"), "alpha 11");
  }
}

TEST_F(SignedManifest, NoBuildBelowTheLauncherFloorIsTakenEvenOnAFreshInstall) {
  // No expiry is required, and 12 is the oldest build accepted.
  const ManifestTrust floor{false, 12};
  serve(11, true, now + day);  // a rollback mark does not lower the floor
  updater = trusting({key.publicKey}, floor);
  // Nothing is installed under this root yet, so the refusal leaves no game and the run fails.
  EXPECT_EQ(updater->run(), Outcome::failed());
  EXPECT_TRUE(
      logged("manifest: manifest.json refused: build 11 is older than build 12, the oldest this launcher accepts"));
  EXPECT_FALSE(std::filesystem::exists(testing::pathsOf(*updater).statePath()));

  // The floor itself is accepted: 12 is not below 12.
  serve(12);
  updater = trusting({key.publicKey}, floor);
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(installedBuild(), 12);

  // The floor is a signed store's rule: a launcher without keys takes what comes.
  serve(11);
  // The options name no trusted keys. Build 11 then replaces the installed 12 although it is below
  // the floor, older than what is there and unmarked.
  updater = makeUpdater([&] {
    UpdaterOptions options = testOptions();
    options.manifestTrust = floor;
    return options;
  }());
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(installedBuild(), 11);
}

TEST_F(SignedManifest, ReSigningRenewsAnExpiredManifest) {
  testing::TempDir work;
  testing::writeFile(work / "app/Quillmoor.app/Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
  std::filesystem::permissions(work / "app/Quillmoor.app/Contents/MacOS/Quillmoor", std::filesystem::perms(0755));
  testing::writeFile(work / "app/Quillmoor.app/Contents/Resources/a.txt", std::string("alpha"));
  // publish() and resign() take the path of a key file, so the fixture's private key is written
  // out; its public half is what the launcher trusts.
  testing::writeFile(work / "key.pem", key.privateKeyPem);
  const std::filesystem::path store = work / "store";
  // Each file is served under its path relative to the store, builds/11.json for example. Calling
  // it again after re-signing replaces the old manifest and signature with the new ones.
  const auto serveStore = [&] {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
      if (entry.is_regular_file()) server.put(entry.path().lexically_relative(store).string(), readFile(entry.path()));
    }
  };
  PublishRequest request;
  request.appDir = work / "app/Quillmoor.app";
  request.storeDir = store;
  request.version = "0.3.11";
  request.build = 11;
  request.signKey = work / "key.pem";
  request.validFor = std::chrono::days(30);
  // Published 31 days before the clock and valid for 30, so the manifest expired one day ago, at
  // 2027-02-28T12:00:00Z.
  request.now = clock - std::chrono::days(31);  // published a month ago and never renewed
  publish(request);
  serveStore();
  updater = trusting({key.publicKey});
  EXPECT_EQ(updater->run(), Outcome::failed());
  EXPECT_TRUE(logged("manifest.json refused: it expired at 2027-02-28T12:00:00Z"));

  // The new term counts from the time given here, not from the old expiry time: the clock plus 7
  // days, 1'803'902'400 + 604'800 = 1'804'507'200. The build number stays the same.
  const Manifest renewed = resign({store, work / "key.pem", std::chrono::days(7), clock}).front();
  EXPECT_EQ(renewed.expires, now + 7 * day);
  EXPECT_EQ(renewed.build, 11);
  // The history keeps what players are given now.
  EXPECT_EQ(readFile(store / "builds/11.json"), readFile(store / "manifest.json"));
  serveStore();
  updater = trusting({key.publicKey});
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(installedBuild(), 11);
}

TEST_F(SignedManifest, ALauncherWithoutKeysTakesManifestsAsTheyCome) {
  serve(12);
  updater = makeUpdater();
  ASSERT_EQ(updater->run(), Outcome::ready());
  serve(11);
  server.put("manifest.json.sig", "garbage");
  serve(11, false, 0);  // expired in 1970: a launcher without keys does not look
  // serve() has just written a good signature, so the garbage must be put after it.
  server.put("manifest.json.sig", "garbage");
  updater = makeUpdater();
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(installedBuild(), 11);
  // The count spans both runs: without keys the signature is not even asked for, so a store that
  // has none works as well.
  EXPECT_EQ(server.requests("manifest.json.sig"), 0);
  // Build 12 was installed here first, yet no highest build is recorded. Without signatures the
  // number could not be relied on to refuse anything later.
  EXPECT_FALSE(decodeInstalledState(readFile(testing::pathsOf(*updater).statePath())).highestBuild.has_value());
}

}  // namespace
}  // namespace quill
