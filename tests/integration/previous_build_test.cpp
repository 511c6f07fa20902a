/*
 * Checks that an update keeps enough of the build it replaces to return to it later, and how a
 * budget, damage on disk or a further update changes what is kept. The tests install one build,
 * publish and install the next, then run an updater whose options ask for the previous build. What
 * is kept lies in the root's previous directory: installed.json for the manifest, files for whole
 * files and chunks for parts of large ones. Results are read from the disk, the log and the
 * server's request count.
 */
#include <gmock/gmock.h>

#include <map>
#include <sstream>

#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/english_texts.h"
#include "support/published_build.h"
#include "support/root_paths.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::SourceFile;

// Going back to the build an update replaced, from what the update kept beneath the root.
class PreviousBuildTest : public testing::EngineTest {
 protected:
  // Between them the two builds cover each case of an update: an executable and a text that
  // change, a text that stays, a file that goes and a file that is new.
  const std::vector<SourceFile> build11{{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true},
                                        {"Contents/Resources/a.txt", "alpha 11"},
                                        {"Contents/Resources/same.txt", "the same in both"},
                                        {"Contents/Resources/gone/g.txt", "only in 11"}};
  const std::vector<SourceFile> build12{{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 12\n", false, true},
                                        {"Contents/Resources/a.txt", "alpha 12"},
                                        {"Contents/Resources/same.txt", "the same in both"},
                                        {"Contents/Resources/new.txt", "only in 12"}};

  // Installs build 11, then updates to build 12 with `keep` as the budget.
  void updateFrom11To12(std::optional<std::int64_t> keep = std::nullopt) {
    testing::publish(server, build11);
    ASSERT_EQ(updater->run(), Outcome::ready());
    testing::publish(server, build12, "Quillmoor.app", 12);
    ASSERT_EQ(runWith(keep, false), Outcome::ready());
  }
  // An updater takes its options when it is made, so each call makes a new one on the same root.
  // An empty `keep` leaves the budget unset, whereas 0 means that nothing is to be kept.
  Outcome runWith(std::optional<std::int64_t> keep, bool back) {
    UpdaterOptions options = testOptions();
    options.keepPrevious = keep;
    if (back) options.choice.build = BuildRequest{BuildRequest::Kind::previous, 0};
    updater = makeUpdater(std::move(options));
    return updater->run();
  }
  // Paths are relative to the bundle and written with forward slashes, so they compare with the
  // published ones on every platform. Comparing whole maps also catches files that should have
  // been removed; directories are not looked at.
  std::map<std::string, std::string> game() const {
    std::map<std::string, std::string> tree;
    const fs::path app = root.path() / "game/Quillmoor.app";
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
      if (entry.is_regular_file()) tree[fs::relative(entry.path(), app).generic_string()] = readFile(entry.path());
    }
    return tree;
  }
  static std::map<std::string, std::string> treeOf(const std::vector<SourceFile>& build) {
    std::map<std::string, std::string> tree;
    for (const auto& file : build) tree[file.p] = file.content;
    return tree;
  }
  std::int64_t installedBuild() const {
    return decodeInstalledState(readFile(root.path() / "installed.json")).manifest.build;
  }
};

TEST_F(PreviousBuildTest, GoesBackWithoutAnyRequestAndForthAgainFromWhatEachKept) {
  updateFrom11To12();
  // The server is gone: going back needs nothing of it.
  server.always("manifest.json", Answer(Answer::Kind::status, 503));
  // Counted after both installs, so an unchanged total proves that going back sent no request, not
  // even one for the manifest answered with 503.
  const int before = server.totalRequests();
  ASSERT_EQ(runWith(std::nullopt, true), Outcome::ready());
  EXPECT_EQ(server.totalRequests(), before);
  EXPECT_EQ(game(), treeOf(build11));
  EXPECT_EQ(installedBuild(), 11);
  EXPECT_FALSE(fs::exists(root.path() / "staging"));
  EXPECT_THAT(logLines(), ::testing::Contains("previous build: version 0.3.11 build 11, 4 files, from what was kept"));

  // Going back kept what it replaced in turn: build 12 comes back the same way.
  ASSERT_EQ(runWith(std::nullopt, true), Outcome::ready());
  EXPECT_EQ(server.totalRequests(), before);
  EXPECT_EQ(game(), treeOf(build12));
  EXPECT_EQ(installedBuild(), 12);
}

TEST_F(PreviousBuildTest, TheBuildGoneBackToStaysUntilTheNewestIsAskedFor) {
  updateFrom11To12();
  // The store's history, where a pinned build is read from.
  server.put("builds/11.json",
             encodeManifest(decodeInstalledState(readFile(root.path() / "previous/installed.json")).manifest));
  // The history entry above had to be read before this run: going back keeps build 12 in turn, and
  // previous/installed.json then no longer describes build 11.
  ASSERT_EQ(runWith(std::nullopt, true), Outcome::ready());
  // With the server there, a run keeps to build 11, as a pin to it would.
  updater = makeUpdater();
  ASSERT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(installedBuild(), 11);
  EXPECT_EQ(game(), treeOf(build11));
  EXPECT_THAT(logLines(), ::testing::Contains("choice: the default channel, pinned to build 11"));
  const auto seen = eventsSnapshot();
  // Searched from the end, because several events may carry a version line and the last one is
  // what the player is left with.
  const auto shown = std::find_if(seen.rbegin(), seen.rend(), [](const UpdateEvent& e) { return e.versionLine; });
  ASSERT_NE(shown, seen.rend());
  EXPECT_EQ(shown->versionLine, testing::english.versionOn("0.3.11", 11, std::nullopt, true));

  // Asking for the latest build is what ends the pin; the plain run above stayed on build 11
  // although build 12 was published.
  UpdaterOptions latest = testOptions();
  latest.choice.build = BuildRequest{BuildRequest::Kind::latest, 0};
  updater = makeUpdater(std::move(latest));
  ASSERT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(installedBuild(), 12);
  EXPECT_EQ(game(), treeOf(build12));
}

TEST_F(PreviousBuildTest, ALargeFileKeepsOnlyTheChunksTheNewBuildLacks) {
  // Random bytes of 20 MB with 100 kB replaced in the middle, so the chunks on both sides of the
  // edit are the same in both builds.
  const std::string big = testing::randomText(20'000'000, 3);
  std::string changed = big;
  changed.replace(10'000'000, 100'000, testing::randomText(100'000, 4));
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}, {"data.bin", big, true}});
  ASSERT_EQ(updater->run(), Outcome::ready());
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}, {"data.bin", changed, true}},
                   "Quillmoor.app", 12);
  ASSERT_EQ(runWith(std::nullopt, false), Outcome::ready());
  // No whole file may be kept: the executable did not change, and data.bin is kept as chunks. The
  // directory may be absent or empty.
  EXPECT_FALSE(fs::exists(root.path() / "previous/files") && !fs::is_empty(root.path() / "previous/files"));
  // Adds up the lengths in the .ranges files: a line that gives offset 0 and length 70000 adds
  // 70000, wherever the chunk lies.
  std::int64_t keptBytes = 0;
  for (const auto& entry : fs::directory_iterator(root.path() / "previous/chunks")) {
    if (entry.path().extension() == ".ranges") {
      // "<offset> <length> <digest>" a line.
      std::istringstream lines(readFile(entry.path()));
      std::int64_t offset = 0, length = 0;
      std::string digest;
      while (lines >> offset >> length >> digest) keptBytes += length;
    }
  }
  // The chunks around the changed 100 kB, not the whole file.
  EXPECT_GT(keptBytes, 100'000);
  // The bound is 5,000,000 bytes, which leaves room for whole chunks around the edit but not for
  // the file.
  EXPECT_LT(keptBytes, static_cast<std::int64_t>(big.size() / 4));

  server.always("manifest.json", Answer(Answer::Kind::status, 503));
  const int before = server.totalRequests();
  ASSERT_EQ(runWith(std::nullopt, true), Outcome::ready());
  EXPECT_EQ(server.totalRequests(), before);
  // The file is put together from the kept chunks and those it shares with the installed build, as
  // the server gives no manifest here.
  EXPECT_EQ(readFile(root.path() / "game/Quillmoor.app/data.bin"), big);
}

TEST_F(PreviousBuildTest, WhatIsMissingOrDamagedComesFromTheStore) {
  // Room for the executable's 18 bytes alone: a.txt and g.txt are not kept.
  updateFrom11To12(20);
  const fs::path kept = root.path() / "previous/files";
  // With 18 of the 20 bytes used, 2 are left: a.txt needs 8 and g.txt 10, so neither fits and one
  // file remains.
  ASSERT_EQ(std::distance(fs::directory_iterator(kept), fs::directory_iterator()), 1);
  // The kept file rewritten on disk: its digest refuses it.
  testing::writeFile(fs::directory_iterator(kept)->path(), std::string("#!/bin/sh\necho XX\n"));
  // Build 11 must be on the server again, since the damaged executable and the two files that were
  // not kept have to be fetched.
  testing::publish(server, build11);
  ASSERT_EQ(runWith(std::nullopt, true), Outcome::ready());
  EXPECT_EQ(game(), treeOf(build11));
}

TEST_F(PreviousBuildTest, KeepingNothingDropsWhatIsKeptAndGoingBackThenChangesNothing) {
  // Two runs in turn: the first shows that a budget of 0 clears the kept build even when the
  // server gives no manifest, the second that going back then fails without touching the installed
  // game.
  updateFrom11To12();
  ASSERT_TRUE(fs::exists(root.path() / "previous/installed.json"));
  server.always("manifest.json", Answer(Answer::Kind::status, 503));
  // A run that keeps nothing drops what is kept, whatever else it does.
  EXPECT_EQ(runWith(0, false), Outcome::offline());
  EXPECT_FALSE(fs::exists(root.path() / "previous"));

  EXPECT_EQ(runWith(std::nullopt, true), Outcome::failed());
  const auto seen = eventsSnapshot();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().status, "No previous build is kept here — the installed game stays as it is.");
  EXPECT_EQ(game(), treeOf(build12));
  EXPECT_EQ(installedBuild(), 12);
}

TEST_F(PreviousBuildTest, AnUpdateTakesWhatWasKeptBeforeItAndKeepsWhatItReplaces) {
  updateFrom11To12();
  std::vector<SourceFile> build13 = build12;
  // Index 1 is a.txt, the one file that differs between builds 12 and 13, and so the one file the
  // update has to keep.
  build13[1].content = "alpha 13";
  testing::publish(server, build13, "Quillmoor.app", 13);
  ASSERT_EQ(runWith(std::nullopt, false), Outcome::ready());
  // Only build 12's a.txt is kept now: build 11 is two builds back.
  EXPECT_EQ(decodeInstalledState(readFile(root.path() / "previous/installed.json")).manifest.build, 12);
  // What was kept of build 11 has to be gone; left behind, its executable, a.txt and g.txt would
  // raise this count.
  ASSERT_EQ(std::distance(fs::directory_iterator(root.path() / "previous/files"), fs::directory_iterator()), 1);
  EXPECT_EQ(readFile(fs::directory_iterator(root.path() / "previous/files")->path()), "alpha 12");
}

}  // namespace
}  // namespace quill
