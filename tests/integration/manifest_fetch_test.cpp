#include <gmock/gmock.h>

#include "engine/launcher_error.h"
#include "formats/format_error.h"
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

TEST_F(ManifestFetch, NoServerIsATransportError) {
  UpdaterOptions options = testOptions();
  options.base = *BaseUrl::parse("http://127.0.0.1:9/");
  Updater offline(std::move(options));
  EXPECT_THROW(offline.TEST_fetchManifest(), TransportError);
  EXPECT_EQ(offline.receivedBytes(), 0);
}

}  // namespace
}  // namespace quill
