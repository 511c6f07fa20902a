/*
 * Checks that an update carries on from a mirror when the first server fails, for the manifest as
 * a whole and for single units. Both test servers publish the same build, so a file may come from
 * either and the install must look the same. The tests make a server fail, run the updater, then
 * compare the request counts of the two servers to see where each unit came from.
 */
#include <gmock/gmock.h>

#include "engine/run/update_run.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/published_build.h"
#include "support/root_paths.h"

namespace quill {
namespace {

using testing::Answer;
using ::testing::Contains;
using ::testing::HasSubstr;

// The fixture's server first, and a mirror of the same store after it.
class Mirrors : public testing::EngineTest {
 protected:
  Mirrors() {
    // Both servers get the same build, so the manifest kept from the last call describes the first
    // server's store as well.
    for (testing::TestServer* each : {&server, &mirror}) manifest = testing::publish(*each, build);
  }
  std::unique_ptr<Updater> withMirror(std::optional<std::string> firstBase = std::nullopt) {
    UpdaterOptions options = testOptions();
    if (firstBase) options.base = *BaseUrl::parse(*firstBase);
    options.mirrors = {*BaseUrl::parse(mirror.base())};
    return makeUpdater(std::move(options));
  }
  int objectRequests(const testing::TestServer& at) const {
    int count = 0;
    // The three files differ in content and so in digest. Equal contents would share one object,
    // and its requests would be counted twice.
    for (const ManifestFile& file : manifest.files) count += at.requests("files/" + file.h);
    return count;
  }
  bool installedWhole(const Updater& updated) const {
    for (const testing::SourceFile& file : build) {
      if (readFile(testing::pathsOf(updated).appDir(manifest) / file.p) != file.content) return false;
    }
    return true;
  }

  std::vector<testing::SourceFile> build{{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true},
                                         {"Contents/Resources/a.txt", "alpha"},
                                         {"Contents/Resources/b.txt", "bravo"}};
  testing::TestServer mirror;
  Manifest manifest;
};

TEST_F(Mirrors, TheManifestComesFromTheFirstServerThatGivesIt) {
  struct Case {
    const char* name;
    std::function<std::string()> firstBase;  // set up the first server; its base
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"an error page",
       [&] {
         server.always("manifest.json", Answer(Answer::Kind::status, 503));
         return server.base();
       },
       "HTTP 503 for manifest.json"},
      {"nobody listening",
       [] {
         // The server is destroyed when this function returns, so the base it hands back leads to
         // a port where it no longer listens.
         const testing::TestServer gone;
         return gone.base();
       },
       ""},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::string first = testCase.firstBase();
    // Each case installs into a root of its own. On a shared one the files of the first case would
    // already be in place, and the second would have no units to fetch.
    testing::TempDir at;
    UpdaterOptions options = testOptions(at.path());
    options.base = *BaseUrl::parse(first);
    options.mirrors = {*BaseUrl::parse(mirror.base())};
    auto updated = makeUpdater(std::move(options));
    // The mirror's counts run on from case to case, so only the difference belongs to this one.
    const int mirrorBefore = objectRequests(mirror);
    ASSERT_EQ(updated->run(), Outcome::ready());
    EXPECT_TRUE(installedWhole(*updated));
    // The units come from where the manifest did.
    EXPECT_EQ(objectRequests(mirror) - mirrorBefore, 3);
    EXPECT_EQ(objectRequests(server), 0);
    bool said = false;
    for (const std::string& line : logLines()) {
      // The start and the end of the line pin down which server failed and which comes next; the
      // reason is looked for in between.
      said |= line.starts_with("manifest: " + first + " failed (") &&
              line.find(testCase.failure) != std::string::npos && line.ends_with("); trying " + mirror.base());
    }
    EXPECT_TRUE(said) << ::testing::PrintToString(logLines());
  }
}

TEST_F(Mirrors, AUnitThatFailsOnOneServerComesFromTheNext) {
  const std::string missing = manifest.files[1].h.hex();
  server.always("files/" + missing, Answer(Answer::Kind::status, 404));
  auto updated = withMirror();
  ASSERT_EQ(updated->run(), Outcome::ready());
  EXPECT_TRUE(installedWhole(*updated));
  EXPECT_EQ(server.requests("files/" + missing), 4);  // the first attempt and three retries
  EXPECT_EQ(mirror.requests("files/" + missing), 1);
  // The change of server holds for the failed unit alone: the other two still come from the first
  // server, so the mirror sees one object request in all.
  EXPECT_EQ(objectRequests(mirror), 1);
  EXPECT_THAT(logLines(), Contains("mirrors: " + mirror.base()));
  EXPECT_THAT(logLines(), Contains("download of " + missing.substr(0, 12) + " failed at " + server.base() +
                                   " (HTTP 404); trying " + mirror.base()));
}

TEST_F(Mirrors, AUnitMissingEverywhereFailsTheDownloadAsWithOneServer) {
  const std::string missing = manifest.files[1].h.hex();
  server.always("files/" + missing, Answer(Answer::Kind::status, 404));
  mirror.always("files/" + missing, Answer(Answer::Kind::status, 404));
  auto updated = withMirror();
  // The failure comes back as an outcome and not as an exception. By then each server has had the
  // first attempt and three retries, eight requests for the one unit.
  EXPECT_NE(updated->run(), Outcome::ready());
  EXPECT_EQ(server.requests("files/" + missing), 4);
  EXPECT_EQ(mirror.requests("files/" + missing), 4);
  EXPECT_FALSE(std::filesystem::exists(testing::pathsOf(*updated).appDir(manifest) / "Contents/Resources/a.txt"));
}

}  // namespace
}  // namespace quill
