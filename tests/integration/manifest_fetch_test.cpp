#include <gmock/gmock.h>

#include "engine/launcher_error.h"
#include "formats/format_error.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/published_build.h"

namespace quill {
namespace {

using testing::Answer;
using ManifestFetch = testing::EngineTest;

TEST_F(ManifestFetch, DecodesAndCountsTheBody) {
  const Manifest published = testing::publish(server, {{"a.txt", "hello"}});
  EXPECT_EQ(updater->TEST_fetchManifest(), published);
  EXPECT_EQ(server.requests("manifest.json"), 1);
  EXPECT_EQ(server.lastHeader("Cache-Control"), "no-cache");
  EXPECT_EQ(updater->manifestBytes(), static_cast<std::int64_t>(encodeManifest(published).size()));
  EXPECT_EQ(updater->receivedBytes(), updater->manifestBytes());
  EXPECT_TRUE(eventsSnapshot().empty());
}

TEST_F(ManifestFetch, TwoAttemptsThenTheStatus) {
  server.always("manifest.json", {Answer::Kind::status, 404, "gone"});
  try {
    updater->TEST_fetchManifest();
    FAIL() << "fetched";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "HTTP 404 for manifest.json");
  }
  EXPECT_EQ(server.requests("manifest.json"), 2);
  EXPECT_EQ(updater->manifestBytes(), 8);  // both error pages
  EXPECT_EQ(updater->receivedBytes(), 8);
}

TEST_F(ManifestFetch, StalledFirstAttemptThenAGoodOne) {
  const Manifest published = testing::publish(server, {{"a.txt", "hello"}});
  server.script("manifest.json", {{Answer::Kind::stall}});
  EXPECT_EQ(updater->TEST_fetchManifest(), published);
  EXPECT_EQ(server.requests("manifest.json"), 2);
  EXPECT_EQ(updater->manifestBytes(), static_cast<std::int64_t>(encodeManifest(published).size()));
}

TEST_F(ManifestFetch, BodiesThatDoNotDecodeFailBothAttempts) {
  const std::string unsafe = R"({"version":"1","build":1,"app":"","files":[{"p":"../../x","s":1,"h":")" +
                             std::string(64, 'a') + R"("}]})";
  for (const std::string& body : {std::string("<html>not json</html>"), unsafe}) {
    server.put("manifest.json", body);
    EXPECT_THROW(updater->TEST_fetchManifest(), FormatError) << body;
  }
  EXPECT_EQ(server.requests("manifest.json"), 4);
}

TEST_F(ManifestFetch, AKeptManifestIsAskedForConditionallyAndReusedOn304) {
  const Manifest published = testing::publish(server, {{"a.txt", "hello"}});
  ASSERT_EQ(updater->TEST_fetchManifest(), published);
  const std::string tag = server.lastHeader("If-None-Match");
  EXPECT_EQ(tag, "") << "nothing was kept before the first fetch";

  // Unchanged on the server: 304, no body, and the kept manifest is the one used.
  auto next = makeUpdater();
  EXPECT_EQ(next->TEST_fetchManifest(), published);
  EXPECT_NE(server.lastHeader("If-None-Match"), "");
  EXPECT_EQ(next->manifestBytes(), 0);
  EXPECT_THAT(logLines(), ::testing::Contains("manifest: not modified since it was kept"));

  // Changed on the server: the new one comes whole, and is kept in its turn.
  const Manifest changed = testing::publish(server, {{"a.txt", "hello again"}}, "Quillmoor.app", 12);
  auto third = makeUpdater();
  EXPECT_EQ(third->TEST_fetchManifest(), changed);
  EXPECT_EQ(third->manifestBytes(), static_cast<std::int64_t>(encodeManifest(changed).size()));
  EXPECT_EQ(makeUpdater()->TEST_fetchManifest(), changed);
  EXPECT_EQ(server.requests("manifest.json"), 4);
}

TEST_F(ManifestFetch, A304IsASuccessOnlyForAKeptManifest) {
  // Nothing kept: a 304 is an error like any other status.
  server.always("manifest.json", {Answer::Kind::status, 304, ""});
  try {
    updater->TEST_fetchManifest();
    FAIL() << "fetched";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "HTTP 304 for manifest.json");
  }

  // A kept copy that no longer decodes: the retry asks for the whole manifest.
  const Manifest published = testing::publish(server, {{"a.txt", "hello"}});
  server.always("manifest.json", {});
  ASSERT_EQ(makeUpdater()->TEST_fetchManifest(), published);
  const auto keptFile = root.path() / Updater::keptManifestName;
  std::string kept = readFile(keptFile);
  kept.replace(kept.find("\n\n") + 2, 1, "#");
  testing::writeFile(keptFile, kept);
  EXPECT_EQ(makeUpdater()->TEST_fetchManifest(), published);
  EXPECT_EQ(server.lastHeader("If-None-Match"), "");
}

TEST_F(ManifestFetch, ACompressedManifestIsDecodedAndCountedAsSent) {
  Manifest published = testing::publish(server, {{"a.txt", "hello"}});
  // Many files make the manifest compress well.
  for (int i = 0; i < 200; ++i) published.files.push_back(testing::entryFor({"more/" + std::to_string(1000 + i), "x"}));
  server.put("manifest.json", encodeManifest(published));
  server.always("manifest.json", {Answer::Kind::gzipped});
  EXPECT_EQ(updater->TEST_fetchManifest(), published);
  EXPECT_THAT(server.lastHeader("Accept-Encoding"), ::testing::HasSubstr("gzip"));
  EXPECT_GT(updater->manifestBytes(), 0);
  EXPECT_LT(updater->manifestBytes(), static_cast<std::int64_t>(encodeManifest(published).size()) / 4);
}

TEST_F(ManifestFetch, NoServerIsATransportError) {
  UpdaterOptions options = testOptions();
  options.base = *BaseUrl::parse("http://127.0.0.1:9/");
  Updater offline(std::move(options));
  EXPECT_THROW(offline.TEST_fetchManifest(), TransportError);
  EXPECT_EQ(offline.receivedBytes(), 0);
}

}  // namespace
}  // namespace quill
