// A launcher bundle replacing itself with a newer published one, both real builds.
#include <gmock/gmock.h>

#include <regex>

#include "app/config.h"
#include "platform/file_io.h"
#include "publish/publisher.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/published_build.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Places the current launcher in a minimal application bundle, publishes a game together with a
// newer launcher, and follows what the old one does when it sees it. The old launcher fetches the
// archive, replaces its bundle, starts the new launcher with the same options and ends with that
// run's status, so a single transcript holds the lines of both. The tests read this joined
// transcript, count the requests for the archive and look at the folder around the bundle. They
// also cover the cases where no replacement may happen: after a self-update just made, and outside
// a bundle.
const std::string oldVersion = std::to_string(Config::launcherVersion);
const std::string newVersion = std::to_string(QUILL_NEXT_LAUNCHER_VERSION);

// A final newline adds no empty line: "a\nb\n" gives two lines. The last element is therefore the
// last line printed, which the hand-over test relies on.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each search starts one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
int count(const std::string& text, const std::string& part) {
  int found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

class SelfUpdateEndToEnd : public ::testing::Test {
 protected:
  SelfUpdateEndToEnd() {
    testing::writeFile(game / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\necho 11\n"));
    fs::permissions(game / "Contents/MacOS/Quillmoor", fs::perms(0755));
    testing::writeFile(game / "Contents/Resources/data.pak", testing::randomText(300'000, 3));
    // copy_file does not create folders, so the bundle's must exist first. The executable is all
    // that goes in; it is a copy, and replacing it leaves the built launcher alone for the other
    // tests.
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(QUILL_LAUNCHER_EXE, launcher);
  }

  // Without an argument the build accepts older launchers, so a self-update is offered but not
  // required. A value above the new launcher's version makes a build that neither launcher can
  // install.
  Manifest publishWithLauncher(std::optional<std::int64_t> minLauncher = std::nullopt) {
    PublishRequest request;
    request.appDir = game;
    request.storeDir = work / "store";
    request.version = "0.3.11";
    request.build = 11;
    request.minLauncher = minLauncher;
    request.launcherArchive = QUILL_NEXT_LAUNCHER_ZIP;
    request.launcherVersion = QUILL_NEXT_LAUNCHER_VERSION;
    return publish(request).manifest;
  }

  testing::ProcessRun launch(const fs::path& executable, const std::string& base, const std::string& extra = "") {
    // `extra` holds further variable assignments for env. When it is empty the shell drops the
    // spare space.
    return testing::runCommand("env " + extra + " QUILL_UPDATE_URL='" + base + "' '" + executable.string() +
                               "' --headless --no-launch --lang en --install-dir '" + (work / "install").string() +
                               "'");
  }

  testing::TempDir work;
  fs::path game = work / "source/Quillmoor.app";
  fs::path bundle = work / "apps/QuillmoorLauncher.app";
  fs::path launcher = bundle / "Contents/MacOS/quillmoor-launcher";
};

TEST_F(SelfUpdateEndToEnd, OldLauncherHandsTheRunToTheNewOne) {
  const Manifest manifest = publishWithLauncher();
  testing::NginxServer nginx(work / "store");

  // Just self-updated: no second round, the run goes on with this launcher.
  auto run = launch(launcher, nginx.base(), "QUILL_SELF_UPDATED=1");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("· launcher v" + newVersion + " published but this one was just self-updated — not looping\n"));
  EXPECT_EQ(nginx.requests("/files/" + manifest.launcher->h), 0);

  run = launch(launcher, nginx.base());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = linesOf(run.output);
  // One continuous block across the change of process: the old launcher's last lines, then the new
  // one's first. Output lost or out of order at the hand-over would break it.
  EXPECT_THAT(run.output, HasSubstr("status [selfUpdating]: Updating the launcher…\n"
                                    "· launcher updated v" +
                                    oldVersion + " -> v" + newVersion +
                                    "; starting it\n"
                                    "status [checking]: Checking for updates…\n"
                                    "· launcher v" +
                                    newVersion + " · update " + nginx.base()));
  // The new launcher's own run with the same options, then only the old one's summary.
  EXPECT_EQ(count(run.output, "result: READY\n"), 1);
  EXPECT_THAT(run.output, HasSubstr("· up to date · network "));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2],
            "launch: skipped (--no-launch): " + (work / "install/game/Quillmoor.app").string());
  EXPECT_TRUE(std::regex_match(lines.back(),
                               std::regex(R"(· time [0-9]+\.[0-9] s · network bytes [0-9]+ \(manifest [0-9]+\))")))
      << lines.back();
  // The first run asked for none, so this one request belongs to the hand-over.
  EXPECT_EQ(nginx.requests("/files/" + manifest.launcher->h), 1);

  // The old bundle, the download folder and anything else used for the exchange must be gone,
  // leaving the bundle alone in its folder.
  EXPECT_FALSE(fs::exists(work / ("apps/.launcher-old-" + oldVersion + ".app")));
  EXPECT_FALSE(fs::exists(work / "install/launcher-update"));
  EXPECT_EQ(std::distance(fs::directory_iterator(work / "apps"), fs::directory_iterator()), 1);

  // What sits in the bundle now is the new launcher, which sees nothing newer.
  run = launch(launcher, nginx.base());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("· launcher v" + newVersion + " · update "));
  EXPECT_THAT(run.output, Not(HasSubstr("selfUpdating")));
}

TEST_F(SelfUpdateEndToEnd, NewLaunchersFailureIsTheOldOnesStatus) {
  // Even the new launcher is too old for this build: its run fails, and so does ours.
  publishWithLauncher(QUILL_NEXT_LAUNCHER_VERSION + 1);
  testing::NginxServer nginx(work / "store");

  const auto run = launch(launcher, nginx.base());

  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("· launcher updated v" + oldVersion + " -> v" + newVersion + "; starting it\n"));
  EXPECT_EQ(count(run.output, "result: FAILED\n"), 1);
  // The old launcher's summary comes directly after the new one's failure and closes the
  // transcript, so a failed run is still accounted for.
  EXPECT_TRUE(std::regex_search(
      run.output, std::regex(R"(result: FAILED\n· time [0-9.]+ s · network bytes [0-9]+ \(manifest [0-9]+\)\n$)")))
      << run.output;
}

TEST_F(SelfUpdateEndToEnd, BareExecutableNeverFetchesTheArchive) {
  const Manifest manifest = publishWithLauncher();
  testing::NginxServer nginx(work / "store");

  // The built executable is started where it lies, outside any bundle, so there is no .app to
  // exchange. The game must still be installed by this older launcher.
  const auto run = launch(QUILL_LAUNCHER_EXE, nginx.base());

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("· launcher v" + newVersion + " published; not running from an .app, skipping self-update\n"));
  EXPECT_EQ(nginx.requests("/files/" + manifest.launcher->h), 0);
  EXPECT_THAT(run.output, HasSubstr("result: READY\n"));
}

}  // namespace
}  // namespace quill
