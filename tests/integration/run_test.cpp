/*
 * Drives whole updater runs against the fixture's scripted server and root folder, and judges each
 * by its outcome, its events, its log lines, the requests the server counted and the files left on
 * disk. A test publishes a build, calls run(), and for a later run on the same root calls
 * freshRun(), which swaps in a new updater so that what one run knows reaches the next through the
 * disk. An answer set with server.always() stays in force until another replaces it, and request
 * counts add up over a test, so tests with several runs compare counts taken before and after.
 */
#include <gmock/gmock.h>

#include <thread>

#include "app/config.h"
#include "engine/run/update_run.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "platform/file_system_facts.h"
#include "platform/utf8_path.h"
#include "support/engine_fixture.h"
#include "support/english_texts.h"
#include "support/published_build.h"
#include "support/root_paths.h"
#include "texts/texts.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SourceFile;
using ::testing::StartsWith;

// The two builds below are made to overlap, so that one update meets a file changed at the same
// size, a large chunked file changed in its middle, a file dropped and a file added.
class Run : public testing::EngineTest {
 protected:
  // Tests address these by position in the manifest: files[0] is the executable, files[1] the
  // chunked data.bin and files[2] a.txt. Reordering the list would point their faults and digests
  // at other files.
  std::vector<SourceFile> build11() {
    return {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true},
            {"Contents/Resources/data.bin", bigData, true},
            {"Contents/Resources/a.txt", "alpha"}};
  }
  // The executable keeps its 18 bytes and data.bin its 10,000,000, so size alone can't tell either
  // from build 11. b.txt takes the third place, where build 11 has a.txt, and a.txt must be gone
  // after the update.
  std::vector<SourceFile> build12() {
    std::string changed = bigData;
    const std::string patch = testing::randomText(200'000, 99);
    // Replaces exactly as many bytes as it inserts: 5,000,000 up to 5,200,000 change and
    // everything after keeps its offset, which leaves the chunks away from that stretch reusable.
    changed.replace(5'000'000, patch.size(), patch);
    return {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 12\n", false, true},
            {"Contents/Resources/data.bin", changed, true},
            {"Contents/Resources/b.txt", "bravo"}};
  }
  // Events without a phase are passed over and repeats are kept, so comparing the result with an
  // exact list also fails when a phase is announced twice or out of order.
  std::vector<Phase> phases() {
    std::vector<Phase> seen;
    for (const auto& event : eventsSnapshot()) {
      if (event.phase) seen.push_back(*event.phase);
    }
    return seen;
  }
  // Searches from the end, since events without a phase may follow the last one that has it. When
  // no event has a phase the result is an empty event, whose optional fields hold nothing.
  UpdateEvent lastWithPhase() {
    const auto seen = eventsSnapshot();
    const auto last = std::find_if(seen.rbegin(), seen.rend(), [](const auto& e) { return e.phase.has_value(); });
    return last == seen.rend() ? UpdateEvent{} : *last;
  }
  // Starts the next run on the fixture's root. A test that needs another root or other options
  // calls this for its clearing of the events and then replaces the updater again.
  void freshRun() {
    {
      // The events are shared with the sink that running updaters write to, so they are touched
      // only under this mutex; the inner scope gives it up before the new updater is made.
      std::lock_guard lock(eventsMutex);
      events.clear();
    }
    updater = makeUpdater();
  }

  // Large enough to be cut into many chunks, and made from a fixed seed so that both builds start
  // from the same bytes within a test.
  std::string bigData = testing::randomText(10'000'000, 5);
};

// The second half runs against the same server and build with the state made unreadable, so the
// game files themselves have to prove that nothing needs fetching.
TEST_F(Run, FirstInstallThenUpToDate) {
  const Manifest manifest = testing::publish(server, build11());
  EXPECT_EQ(updater->run(), Outcome::ready());
  // The whole sequence is compared, so a first install that skips a phase or reports one twice
  // fails here.
  EXPECT_EQ(phases(), (std::vector<Phase>{Phase::checking, Phase::downloading, Phase::installing, Phase::ready}));
  const auto seen = eventsSnapshot();
  const auto downloading =
      std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.phase == Phase::downloading; });
  EXPECT_EQ(downloading->status, testing::english.downloadingGame());
  EXPECT_EQ(lastWithPhase().versionLine, testing::english.version(manifest.version, manifest.build));
  EXPECT_EQ(lastWithPhase().progress, 1.0);
  EXPECT_EQ(logLines().front(), "launcher v" + std::to_string(testLauncherVersion) + " · update " + server.base() +
                                    " · install " + root.path().string());
  EXPECT_THAT(logLines(), Contains("manifest: version 0.3.11 build 11 protocol 2, 3 files, " +
                                   testing::english.mb(static_cast<std::int64_t>(bigData.size()) + 23 + 5)));
  EXPECT_THAT(logLines().back(), HasSubstr("installed 3 files · network "));
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(manifest) / "Contents/Resources/data.bin"), bigData);
  EXPECT_FALSE(fs::exists(testing::pathsOf(*updater).stagingDir()));

  // Again: nothing downloaded, a stray swept, the state written anew.
  testing::writeFile(testing::pathsOf(*updater).appDir(manifest) / "stray", std::string("s"));
  fs::remove(testing::pathsOf(*updater).statePath());
  // Taken from the first updater, because freshRun() replaces it; the path stays valid as both
  // work on the same root.
  const auto appBefore = testing::pathsOf(*updater).appDir(manifest);
  freshRun();
  testing::writeFile(testing::pathsOf(*updater).statePath(),
                     std::string("garbage"));  // unreadable state: re-hash, no download
  const int requestsBefore = server.totalRequests();
  EXPECT_EQ(updater->run(), Outcome::ready());
  // One request means that the re-hash matched all three files; a single mismatch would have added
  // a request under files/.
  EXPECT_EQ(server.totalRequests() - requestsBefore, 1);  // the manifest only
  EXPECT_EQ(phases(), (std::vector<Phase>{Phase::checking, Phase::ready}));
  EXPECT_THAT(logLines(), Contains("removed 1 files not in this build"));
  EXPECT_THAT(logLines().back(), HasSubstr("up to date · network "));
  // The garbage written above has been replaced by a record that can be read again.
  EXPECT_TRUE(recordOnDisk());
  EXPECT_FALSE(fs::exists(appBefore / "stray"));
}

// A root and game files named in Cyrillic and with accents: installed under those names,
// shown in UTF-8, and found up to date by the next run, re-hashed through their paths.
TEST_F(Run, NamesOutsideAsciiInstallAndShowAsTheyAre) {
  // A hex escape takes in every hex digit that follows it, so these bytes are read correctly only
  // because a slash, a dot or another escape comes next. A name changed to have a letter from a to
  // f straight after an escape would need the literal split there.
  const std::string map =
      "Contents/Resources/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/caf\xC3\xA9.txt";  // Карта/café.txt
  const std::string big = "Contents/Resources/\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.bin";  // Данные.bin
  const Manifest manifest = testing::publish(
      server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}, {map, "au lait"}, {big, bigData, true}});
  const fs::path at = root.path() / pathFromUtf8("\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B");  // Игры
  // The fixture's updater works on its root; this one installs into a folder below it, so the
  // install path itself has a name outside ASCII.
  updater = makeUpdater(at);
  ASSERT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(logLines().front(), "launcher v" + std::to_string(testLauncherVersion) + " \xC2\xB7 update " +
                                    server.base() + " \xC2\xB7 install " + utf8Of(at));
  const fs::path app = at / "game" / "Quillmoor.app";
  EXPECT_EQ(readFile(app / pathFromUtf8(map)), "au lait");
  EXPECT_EQ(readFile(app / pathFromUtf8(big)), bigData);

  freshRun();
  // freshRun() has just made an updater for the fixture's own root, so the one for this folder has
  // to be made again.
  updater = makeUpdater(at);
  // Moving the time back an hour makes the file differ from its recorded stamp, so the run has to
  // open and hash it by its Cyrillic path. The bytes are unchanged, hence no download.
  fs::last_write_time(app / pathFromUtf8(big), fs::last_write_time(app / pathFromUtf8(big)) - std::chrono::hours(1));
  const int requestsBefore = server.totalRequests();
  ASSERT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(server.totalRequests(), requestsBefore + 1) << "the manifest alone";
  EXPECT_EQ(readFile(app / pathFromUtf8(big)), bigData);
}

// Build 12 goes over an installed build 11, and the run has to take the unchanged parts of
// data.bin from the disk instead of the network.
TEST_F(Run, UpdateReusesWhatIsInstalled) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  const Manifest next = testing::publish(server, build12(), "Quillmoor.app", 12);
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::ready());
  const auto seen = eventsSnapshot();
  // The first event comes before the new manifest is known, so it shows the installed build; the
  // new version first appears in the downloading status.
  EXPECT_EQ(seen.front().versionLine, testing::english.version("0.3.11", 11));
  const auto downloading =
      std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.phase == Phase::downloading; });
  EXPECT_EQ(downloading->status, testing::english.downloadingUpdate("0.3.12", 12));
  // The executable and the pack kept their sizes and times, so their stamps' old digests
  // send them to be read; the pack is cut in the same read for its reusable chunks.
  EXPECT_THAT(logLines(), Contains("check: 0 files up to date, 3 to fetch (re-hashed 2)"));
  // About 200,000 bytes really changed, plus whatever shares a chunk with them. Half the pack is a
  // loose bound that chunk borders can't upset, while a full fetch of 10,000,000 bytes would break
  // it.
  EXPECT_LT(updater->receivedBytes() - updater->manifestBytes(), 5'000'000);
  const auto app = testing::pathsOf(*updater).appDir(next);
  EXPECT_EQ(readFile(app / "Contents/Resources/data.bin"), build12()[1].content);
  EXPECT_FALSE(fs::exists(app / "Contents/Resources/a.txt"));
  EXPECT_EQ(readFile(app / "Contents/Resources/b.txt"), "bravo");
}

// The same 502 gives two outcomes: failed on an empty root, offline once a build is installed and
// can be played.
TEST_F(Run, ServerDownWithAndWithoutAnInstalledGame) {
  server.always("manifest.json", {Answer::Kind::status, 502, ""});
  EXPECT_EQ(updater->run(), Outcome::failed());
  EXPECT_EQ(lastWithPhase().status, testing::english.noServer());
  EXPECT_EQ(lastWithPhase().detail, "HTTP 502 for manifest.json");
  EXPECT_THAT(logLines(), Contains("manifest: HTTP 502 for manifest.json"));

  // A default answer lifts the 502, so that the build published next can be fetched.
  server.always("manifest.json", {});
  testing::publish(server, build11());
  freshRun();
  ASSERT_EQ(updater->run(), Outcome::ready());
  server.always("manifest.json", {Answer::Kind::status, 502, ""});
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::offline());
  EXPECT_EQ(lastWithPhase().status, testing::english.offline());
  // With a game to play, the HTTP error isn't shown as the detail, unlike in the failed run above.
  EXPECT_EQ(lastWithPhase().detail, "");
  EXPECT_TRUE(updater->installedApp());
}

// Every line the engine defines speaks the run's language: sizes, and the two errors
// it has words of its own for, in the log as on the screen.
TEST_F(Run, LinesAndErrorsInTheRunsLanguage) {
  struct Case {
    Language language;
    bool rebuiltWrong;  // else a unit arrives damaged
    std::string manifestLine, error;
  };
  // The three files come to 10,000,023 bytes, which divided by 1,048,576 is about 9.54 and shows
  // as 9.5, with a decimal comma in Russian. Each language meets both errors, since they arise at
  // different steps: one as a transfer arrives, one when a file is put together.
  const std::vector<Case> cases = {
      {Language::english, false, "manifest: version 0.3.11 build 11 protocol 2, 3 files, 9.5 MB",
       "file arrived damaged"},
      {Language::russian, false, "manifest: version 0.3.11 build 11 protocol 2, 3 files, 9,5 МБ",
       "файл пришёл повреждённым"},
      {Language::english, true, "manifest: version 0.3.11 build 11 protocol 2, 3 files, 9.5 MB",
       "Contents/Resources/data.bin: rebuilt file did not match, its parts will be downloaded again"},
      {Language::russian, true, "manifest: version 0.3.11 build 11 protocol 2, 3 files, 9,5 МБ",
       "Contents/Resources/data.bin: собранный файл не совпал, части будут скачаны заново"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Published anew for each case, because a case that rebuilds wrongly leaves its altered
    // manifest on the server.
    Manifest manifest = testing::publish(server, build11());
    // Lifts the corrupt answer that an earlier case may have left; the builds are the same each
    // time, so the path is too.
    server.always("files/" + manifest.files[0].h, {});
    if (c.rebuiltWrong) {
      // Only the digest of the whole file is altered. Each chunk still matches its own, so every
      // transfer succeeds and the mismatch shows only once data.bin is assembled.
      manifest.files[1].h = std::string(64, 'c');  // its chunks no longer add up to this
      server.put("manifest.json", encodeManifest(manifest));
    } else {
      // Set for every request, not just the next, so the retries get damaged bytes as well and the
      // download fails in the end.
      server.always("files/" + manifest.files[0].h, {Answer::Kind::corrupt});
    }
    // A failed download leaves its pieces in staging; without this, a later case could find files
    // already there and not meet its own fault.
    std::filesystem::remove_all(root.path() / "staging");
    freshRun();
    UpdaterOptions options = testOptions();
    options.language = c.language;
    updater = makeUpdater(std::move(options));

    EXPECT_EQ(updater->run(), Outcome::failed());
    EXPECT_EQ(lastWithPhase().status, Texts(c.language).interrupted());
    EXPECT_EQ(lastWithPhase().detail, c.error);
    EXPECT_THAT(logLines(), Contains(c.manifestLine));
    EXPECT_THAT(logLines(), Contains("download failed: " + c.error));
    // Only a damaged transfer is checked for a retry line, which names the object by the first 12
    // hex digits of its digest. In the other cases the transfers themselves were good.
    if (!c.rebuiltWrong) {
      EXPECT_THAT(logLines(), Contains("retry 1 for " + manifest.files[0].h.hex().substr(0, 12) + ": " + c.error));
    }
  }
}

// files[2] of build 12 is b.txt, which build 11 doesn't have, so it must come from the server and
// the lasting 500 stops the update. The installed build has to stay playable and recorded.
TEST_F(Run, DownloadFailureKeepsStagingAndPlaysOffline) {
  const Manifest first = testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  const Manifest next = testing::publish(server, build12(), "Quillmoor.app", 12);
  server.always("files/" + next.files[2].h, {Answer::Kind::status, 500, ""});
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::offline());
  EXPECT_EQ(lastWithPhase().status, testing::english.interruptedOld());
  EXPECT_EQ(lastWithPhase().detail, "HTTP 500");
  EXPECT_TRUE(fs::exists(testing::pathsOf(*updater).stagingDir()));
  EXPECT_EQ(recordOnDisk()->manifest.build, 11);  // the old build is still the installed one
}

TEST_F(Run, LauncherTooOldForTheBuild) {
  Manifest manifest = testing::publish(server, build11());
  // The test launcher is version 1, so the build asks for 2 and is refused.
  manifest.min_launcher = testLauncherVersion + 1;
  server.put("manifest.json", encodeManifest(manifest));
  EXPECT_EQ(updater->run(), Outcome::failed());
  EXPECT_EQ(lastWithPhase().status, testing::english.needLauncher());
  // The manifest alone was asked for: the version is judged before any game file is fetched or the
  // game folder made.
  EXPECT_EQ(server.totalRequests(), 1);
  EXPECT_FALSE(fs::exists(testing::pathsOf(*updater).gameDir()));

  // The boundary case: a launcher of exactly the required version is new enough.
  manifest.min_launcher = testLauncherVersion;
  server.put("manifest.json", encodeManifest(manifest));
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::ready());
}

// By the time the install fails, the download is complete. The next run has to finish from what is
// on the disk, which the request count proves.
TEST_F(Run, FailedInstallRecoversWithoutDownloadingAgain) {
  const Manifest manifest = testing::publish(server, build11());
  // A folder where the state file belongs makes the install fail.
  testing::writeFile(testing::pathsOf(*updater).statePath() / "in-the-way", std::string("x"));
  EXPECT_EQ(updater->run(), Outcome::failed());
  EXPECT_THAT(*lastWithPhase().status, HasSubstr(testing::english.installFailed("")));
  EXPECT_THAT(logLines().back(), HasSubstr("install failed: "));

  fs::remove_all(testing::pathsOf(*updater).statePath());
  const int requestsBefore = server.totalRequests();
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(server.totalRequests() - requestsBefore, 1);  // the manifest only
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(manifest) / "Contents/Resources/data.bin"), bigData);
}

// Leaves the root as a cut-short install would: the record still names build 11, while staging
// holds the note and files of build 12.
TEST_F(Run, AnInstallCutShortIsCompletedFirstEvenOffline) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  const Manifest next = testing::publish(server, build12(), "Quillmoor.app", 12);
  // The install of build 12 stops before it can record itself.
  testing::writeFile(runOf(*updater).options.root / "blocked-state" / "x", std::string("x"));
  // The real state must move aside first, as the folder can't be renamed onto an existing file. It
  // is kept because the next run has to start from a valid record of build 11.
  fs::rename(testing::pathsOf(*updater).statePath(), runOf(*updater).options.root / "saved-state.json");
  fs::rename(runOf(*updater).options.root / "blocked-state", testing::pathsOf(*updater).statePath());
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::failed());
  // This note is what tells the next run that an install was begun; the test would mean nothing
  // without it, hence the ASSERT.
  ASSERT_TRUE(fs::exists(runOf(*updater).options.root / "staging/install.json"));
  fs::remove_all(testing::pathsOf(*updater).statePath());
  // With the old record back in place, the note in staging is the only sign that build 12 was
  // under way.
  fs::rename(runOf(*updater).options.root / "saved-state.json", testing::pathsOf(*updater).statePath());

  // Next time the server is away: the game is made whole from staging all the same.
  server.always("manifest.json", Answer(Answer::Kind::status, 503));
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::offline());
  // The run opens as every run does; the install is completed after that.
  const auto seen = eventsSnapshot();
  ASSERT_GE(seen.size(), 2u);
  // The record still names build 11 at this point, so the run opens with the old version even
  // though it goes on to complete build 12.
  EXPECT_EQ(seen[0].versionLine, "Test version 0.3.11 · build 11");
  EXPECT_EQ(seen[1].phase, Phase::checking);
  EXPECT_EQ(seen[1].status, "Checking for updates…");
  // The list is exact: there is no check, plan or progress line, so the install was completed from
  // staging alone and before the manifest was asked for.
  EXPECT_THAT(logLines(),
              ElementsAre(StartsWith("launcher v1 · update "), "completing the install of build 12 that was cut short",
                          "manifest: HTTP 503 for manifest.json"));
  ASSERT_TRUE(recordOnDisk());
  EXPECT_EQ(recordOnDisk()->manifest, next);
  EXPECT_EQ(decodeInstalledState(readFile(testing::pathsOf(*updater).statePath())).manifest, next);
  EXPECT_FALSE(fs::exists(testing::pathsOf(*updater).stagingDir()));
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(next) / "Contents/Resources/b.txt"), "bravo");
  EXPECT_FALSE(fs::exists(testing::pathsOf(*updater).appDir(next) / "Contents/Resources/a.txt"));
}

// Sets up the same cut-short install as the test before, then takes away every source the missing
// file could come from.
TEST_F(Run, AnInstallThatCannotBeCompletedIsNeverPlayed) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  testing::publish(server, build12(), "Quillmoor.app", 12);
  testing::writeFile(runOf(*updater).options.root / "blocked-state" / "x", std::string("x"));
  fs::rename(testing::pathsOf(*updater).statePath(), runOf(*updater).options.root / "saved-state.json");
  fs::rename(runOf(*updater).options.root / "blocked-state", testing::pathsOf(*updater).statePath());
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::failed());
  fs::remove_all(testing::pathsOf(*updater).statePath());
  fs::rename(runOf(*updater).options.root / "saved-state.json", testing::pathsOf(*updater).statePath());
  // As if cut short before b.txt was placed; what staging held is gone, and the server
  // is away: the half-made game is not offered.
  fs::remove(runOf(*updater).options.root / "game/Quillmoor.app/Contents/Resources/b.txt");
  fs::remove_all(testing::pathsOf(*updater).stagedFiles());
  server.always("manifest.json", Answer(Answer::Kind::status, 503));
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::failed());
  EXPECT_THAT(logLines(), Contains(HasSubstr("could not complete the install that was cut short: ")));
  // The record of build 11 is back and readable, yet no app may be offered, since the game folder
  // already holds a mixture of two builds.
  EXPECT_FALSE(updater->installedApp());
}

// Only the executable bits change between two builds, both ways: the files are up to
// date, nothing is fetched, and each is placed again with the build's mode as a new file
// (a hard link to the old one keeps the old mode).
// A player's disk holds names as the system the launcher is built for holds them: a
// Linux launcher installs every one of these as it stands (a store may hold them), a
// Windows one refuses the manifest as it refuses an unsafe path.
TEST_F(Run, NamesAreHeldToTheRulesOfTheSystemTheLauncherIsBuiltFor) {
  // The added names pair up by letter case, as files and as folders, and then try a device name, a
  // forbidden character, a colon and a trailing dot.
  std::vector<SourceFile> files = build11();
  for (const char* p : {"A.TXT", "a.txt", "Data/x", "data/y", "nul.txt", "what?", "readme:stream", "notes."}) {
    files.push_back({p, std::string("content of ") + p});
  }
  const Manifest manifest = testing::publish(server, files);
  const Outcome outcome = updater->run();
  // Settled at compile time, so each system tests its own rule. Under Windows names the manifest
  // is refused as it is read, which the player sees as the same status as a server that can't be
  // reached.
  if constexpr (windowsFileNames) {
    EXPECT_EQ(outcome, Outcome::failed());
    EXPECT_EQ(lastWithPhase().status, testing::english.noServer());
    EXPECT_THAT(*lastWithPhase().detail, HasSubstr("ManifestFile at files["));
    return;
  }
  EXPECT_EQ(outcome, Outcome::ready());
  const fs::path app = testing::pathsOf(*updater).appDir(manifest);
  for (const SourceFile& file : files) EXPECT_EQ(readFile(app / file.p), file.content) << file.p;
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::ready());
  // The 3 files of build 11 and the 8 names added above make 11. None is read again, so the stamps
  // also hold for names that differ only in case.
  EXPECT_THAT(logLines(), Contains("check: 11 files up to date, 0 to fetch (re-hashed 0)"));
}

TEST_F(Run, TheExecutableBitAloneIsPlacedAgainWithoutAFetch) {
  auto files = build11();
  testing::publish(server, files);
  ASSERT_EQ(updater->run(), Outcome::ready());
  files[0].x = false;  // the program loses its bit
  files[2].x = true;   // a.txt gains one
  const Manifest second = testing::publish(server, files, "Quillmoor.app", 12);
  const fs::path app = testing::pathsOf(*updater).appDir(second);
  const fs::path linked = root.path() / "a.txt.link";
  // A second name for the old file, outside the app folder. Had the run merely changed the mode in
  // place, the new mode would show through this link too.
  fs::create_hard_link(app / "Contents/Resources/a.txt", linked);

  freshRun();
  const int before = server.totalRequests();
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(server.totalRequests() - before, 1);  // the manifest alone
  // A differing mode doesn't count against a file here: the bytes are what is checked, so all
  // three are up to date without being read.
  EXPECT_THAT(logLines(), Contains("check: 3 files up to date, 0 to fetch (re-hashed 0)"));
  for (const std::string& line : logLines()) {
    EXPECT_FALSE(line.starts_with("plan: ") || line.starts_with("progress ")) << line;
  }
  EXPECT_THAT(logLines().back(), StartsWith("up to date · network "));
#ifndef _WIN32  // mode bits are POSIX's
  EXPECT_EQ(fs::status(app / "Contents/MacOS/Quillmoor").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(app / "Contents/Resources/a.txt").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(linked).permissions(), fs::perms(0644));
#endif
  EXPECT_EQ(readFile(app / "Contents/Resources/a.txt"), "alpha");
  // The app's name now belongs to a new file, which leaves the old one with this link as its only
  // name.
  EXPECT_EQ(fs::hard_link_count(linked), 1u);
  fs::remove(linked);

  // The new stamps hold: the next run reads nothing.
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_THAT(logLines(), Contains("check: 3 files up to date, 0 to fetch (re-hashed 0)"));
}

// An install that had the bits to set when it was cut short is completed by the next
// run, even without the server.
TEST_F(Run, AnInstallCutShortBeforeTheBitsWereSetIsCompleted) {
  auto files = build11();
  testing::publish(server, files);
  ASSERT_EQ(updater->run(), Outcome::ready());
  files[2].x = true;
  const Manifest second = testing::publish(server, files, "Quillmoor.app", 12);
  // Writes the note of a begun install without running one. Staging holds no files, and none are
  // needed, because the contents are already in place and only the mode of a.txt differs.
  engine->staging.noteInstall(second);
  server.always("manifest.json", Answer(Answer::Kind::status, 503));
  freshRun();
  EXPECT_EQ(updater->run(), Outcome::offline());
  EXPECT_THAT(logLines(), Contains("completing the install of build 12 that was cut short"));
#ifndef _WIN32  // mode bits are POSIX's
  EXPECT_EQ(fs::status(testing::pathsOf(*updater).appDir(second) / "Contents/Resources/a.txt").permissions(),
            fs::perms(0755));
#endif
  EXPECT_EQ(recordOnDisk()->manifest.build, 12);
}

TEST_F(Run, ALockThatCannotBeTakenEndsTheRun) {
  testing::publish(server, build11());
  // A folder under the lock's name can't be opened as a file, so the lock fails on every attempt.
  fs::create_directories(runOf(*updater).options.root / ".lock");
  EXPECT_EQ(updater->run(), Outcome::failed());
  EXPECT_THAT(logLines(),
              Contains(HasSubstr("cannot open the lock file " + (runOf(*updater).options.root / ".lock").string())));
  // The lock comes before everything else: without it the server isn't even asked for the
  // manifest.
  EXPECT_EQ(server.totalRequests(), 0);
  EXPECT_FALSE(fs::exists(testing::pathsOf(*updater).gameDir()));
}

TEST_F(Run, StagedFilesFromAnEarlierRunAreCheckedBeforeUse) {
  const auto files = build11();
  const Manifest manifest = testing::publish(server, files);
  // A file staged earlier, right size, one byte changed since.
  std::string flipped = files[2].content;
  // Flips the lowest bit of the first letter, turning 0x61 into 0x60. The length stays 5, so only
  // a digest check can tell that the staged file is bad.
  flipped[0] ^= 1;
  testing::writeFile(testing::pathsOf(*updater).stagedFiles() / manifest.files[2].h.hex(), flipped);
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(manifest) / "Contents/Resources/a.txt"), "alpha");
  // Exactly one request: none would mean that the altered file was trusted, and more than one that
  // the fetched copy was refused.
  EXPECT_EQ(server.requests("files/" + manifest.files[2].h), 1);
}

TEST_F(Run, LeftoversOfAKilledRunAreCleared) {
  testing::publish(server, build11());
  testing::writeFile(runOf(*updater).options.root / "installed.json.Ab3dE9", std::string("half a state"));
  testing::writeFile(runOf(*updater).options.root / "launcher-update/launcher.zip", std::string("half an archive"));
  // Shares its beginning with the leftover temporary state file above, so clearing by that prefix
  // alone would delete it.
  testing::writeFile(runOf(*updater).options.root / "installed.json.notes", std::string("not ours to remove"));
  // A run killed as it named itself in the lock.
  testing::writeFile(runOf(*updater).options.root / ".lock.Xy7_kQ2mZp0A.tmp", std::string("4242\n"));
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_FALSE(fs::exists(runOf(*updater).options.root / ".lock.Xy7_kQ2mZp0A.tmp"));
  EXPECT_FALSE(fs::exists(runOf(*updater).options.root / "installed.json.Ab3dE9"));
  EXPECT_FALSE(fs::exists(runOf(*updater).options.root / "launcher-update"));
  EXPECT_TRUE(fs::exists(runOf(*updater).options.root / "installed.json.notes"));
}

TEST_F(Run, UnsafeOrContradictoryManifestsChangeNothing) {
  const Manifest installed = testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  const std::string stateBefore = readFile(testing::pathsOf(*updater).statePath());
  const fs::path gameFile = testing::pathsOf(*updater).appDir(installed) / "Contents/Resources/a.txt";
  const std::string h(64, 'a');
  // Builds one manifest entry as JSON text, because encodeManifest() works from a Manifest and
  // these lists need raw control. The second argument replaces the size and can add chunks.
  const auto entry = [&](const std::string& p, const std::string& rest = R"("s":1)") {
    return R"({"p":")" + p + R"(",)" + rest + R"(,"h":")" + h + R"("})";
  };
  // In order: a path that climbs out of the app, the same path twice, one path as both file and
  // folder, a negative size, chunks that add up to 4 bytes for a file of 10, and a control
  // character in a name.
  const std::vector<std::string> files = {
      entry("../../escaped"),
      entry("Contents/Resources/a.txt") + "," + entry("Contents/Resources/a.txt"),
      entry("Contents/Resources") + "," + entry("Contents/Resources/a.txt"),
      entry("Contents/Resources/a.txt", R"("s":-1)"),
      entry("Contents/Resources/data.bin", R"("s":10,"c":[{"h":")" + h + R"(","s":4}])"),
      entry("Contents/Resources/bell\u0007.txt"),
  };
  for (const std::string& list : files) {
    server.put("manifest.json", R"({"version":"9","build":9,"app":"Quillmoor.app","files":[)" + list + "]}");
    freshRun();
    // Refused manifests leave build 11 playable, so the outcome is offline and not failed; the
    // checks below confirm that its state and files are as they were.
    EXPECT_EQ(updater->run(), Outcome::offline()) << list;
    EXPECT_EQ(readFile(testing::pathsOf(*updater).statePath()), stateBefore);
    EXPECT_EQ(readFile(gameFile), "alpha");
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists(testing::pathsOf(*updater).stagingDir()));
  }
}

TEST_F(Run, TwoRunsOnOneRootTakeTurns) {
  testing::publish(server, build11());
  auto other = makeUpdater();
  Outcome first, second;
  {
    // Both threads are joined where this scope closes, so the outcomes and events are read only
    // after the two runs have ended.
    std::jthread a([&] { first = updater->run(); });
    std::jthread b([&] { second = other->run(); });
  }
  EXPECT_EQ(first, Outcome::ready());
  EXPECT_EQ(second, Outcome::ready());
  // Exactly one of them downloaded; the other found the game installed.
  const auto seen = phases();
  // Both updaters report into the fixture's one list of events, so the count covers the two runs
  // together and holds whichever takes the lock first.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Phase::downloading), 1);
}

}  // namespace
}  // namespace quill
