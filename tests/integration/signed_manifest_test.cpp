// A launcher built with trusted keys takes only manifests signed by one of them, and no
// signed build older than the one it installed unless the publisher marked a rollback.
#include <gmock/gmock.h>

#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/published_build.h"

namespace quill {
namespace {

using testing::Answer;
using ::testing::Contains;
using ::testing::HasSubstr;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class SignedManifest : public testing::EngineTest {
 protected:
  std::unique_ptr<Updater> trusting(std::vector<std::vector<std::uint8_t>> keys) {
    UpdaterOptions options = testOptions();
    options.trustedKeys = std::move(keys);
    return makeUpdater(std::move(options));
  }
  // Build `build` on the server with manifest.json as given (by default the encoded
  // manifest, optionally marked as a rollback), and its signature made by `key` over
  // `signedText` (by default the manifest's own text).
  Manifest serve(std::int64_t build, bool rollback = false) {
    Manifest manifest = testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho " + std::to_string(build) + "\n", false, true},
                                                  {"Contents/Resources/a.txt", "alpha " + std::to_string(build)}},
                                         "Quillmoor.app", build);
    if (rollback) manifest.rollback = true;
    text = encodeManifest(manifest);
    server.put("manifest.json", text);
    server.put("manifest.json.sig", encodeBase64(Ed25519::sign(key.privateKeyPem, bytesOf(text))) + "\n");
    return manifest;
  }
  std::int64_t installedBuild() { return decodeInstalledState(readFile(updater->places().stateURL())).manifest.build; }
  bool logged(const std::string& part) {
    for (const std::string& line : logLines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  Ed25519::KeyPair key = Ed25519::generate();
  Ed25519::KeyPair otherKey = Ed25519::generate();
  std::string text;
};

TEST_F(SignedManifest, OnlyAManifestSignedByATrustedKeyIsTaken) {
  struct Case {
    const char* name;
    std::function<void()> spoil;  // after the build is served, signed
    std::vector<std::vector<std::uint8_t>> keys;
    const char* refusal;  // nothing: taken
  };
  const auto signWith = [&](const Ed25519::KeyPair& by, const std::string& what) {
    server.put("manifest.json.sig", encodeBase64(Ed25519::sign(by.privateKeyPem, bytesOf(what))));
  };
  const std::vector<Case> cases = {
      {"signed by the trusted key", [] {}, {key.publicKey}, nullptr},
      {"missing", [&] { server.always("manifest.json.sig", Answer(Answer::Kind::status, 404)); }, {key.publicKey},
       "manifest.json refused: no signature (HTTP 404 for manifest.json.sig)"},
      {"not base64", [&] { server.put("manifest.json.sig", "not a signature!"); }, {key.publicKey},
       "manifest.json refused: its signature is not one base64 Ed25519 signature"},
      {"signed by another key", [&] { signWith(otherKey, text); }, {key.publicKey},
       "manifest.json refused: not signed by a trusted key"},
      {"a signature of other bytes", [&] { signWith(key, text + " "); }, {key.publicKey},
       "manifest.json refused: not signed by a trusted key"},
      {"the manifest changed by one byte after signing",
       [&] {
         std::string changed = text;
         changed[changed.find("0.3.")] = '1';
         server.put("manifest.json", changed);
       },
       {key.publicKey}, "manifest.json refused: not signed by a trusted key"},
      {"the second of two trusted keys", [&] { signWith(otherKey, text); }, {key.publicKey, otherKey.publicKey}, nullptr},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    testing::TempDir at;
    serve(11);
    testCase.spoil();
    UpdaterOptions options = testOptions(at.path());
    options.trustedKeys = testCase.keys;
    {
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
      EXPECT_FALSE(std::filesystem::exists(at.path() / "installed.json"));
    }
    server.always("manifest.json.sig", Answer(Answer::Kind::serve));
  }
}

TEST_F(SignedManifest, ARefusedManifestLeavesTheInstalledGamePlayable) {
  serve(11);
  updater = trusting({key.publicKey});
  ASSERT_EQ(updater->run(), Outcome::ready());
  serve(12);
  server.put("manifest.json.sig", encodeBase64(Ed25519::sign(otherKey.privateKeyPem, bytesOf(text))));
  updater = trusting({key.publicKey});
  EXPECT_EQ(updater->run(), Outcome::offline());
  EXPECT_EQ(installedBuild(), 11);
}

TEST_F(SignedManifest, AnOlderBuildNeedsTheRollbackMark) {
  serve(12);
  updater = trusting({key.publicKey});
  ASSERT_EQ(updater->run(), Outcome::ready());

  serve(11);
  updater = trusting({key.publicKey});
  EXPECT_EQ(updater->run(), Outcome::offline());
  EXPECT_TRUE(logged("manifest.json refused: build 11 is older than build 12 installed here and is not marked as a rollback"));
  EXPECT_EQ(installedBuild(), 12);

  serve(11, true);
  updater = trusting({key.publicKey});
  ASSERT_EQ(updater->run(), Outcome::ready());
  const InstalledState state = decodeInstalledState(readFile(updater->places().stateURL()));
  EXPECT_EQ(state.manifest.build, 11);
  EXPECT_EQ(state.highestBuild, 12);  // what was installed here is not forgotten

  // Build 11 again without the mark: still older than the highest build seen.
  serve(11);
  updater = trusting({key.publicKey});
  EXPECT_EQ(updater->run(), Outcome::offline());
}

TEST_F(SignedManifest, ALauncherWithoutKeysTakesManifestsAsTheyCome) {
  serve(12);
  updater = makeUpdater();
  ASSERT_EQ(updater->run(), Outcome::ready());
  serve(11);
  server.put("manifest.json.sig", "garbage");
  updater = makeUpdater();
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(installedBuild(), 11);
  EXPECT_EQ(server.requests("manifest.json.sig"), 0);
  EXPECT_FALSE(decodeInstalledState(readFile(updater->places().stateURL())).highestBuild.has_value());
}

}  // namespace
}  // namespace quill
