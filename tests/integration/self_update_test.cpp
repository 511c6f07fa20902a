/*
 * Runs the replacement of a launcher's own app bundle from download to restart, against a test
 * server and temporary folders, with shell scripts in place of the old and new launchers. Tests
 * publish an archive on the server, run either the self-update step alone or a whole updater run,
 * and then check the result, the log lines and what is left on disk. The scripts report through
 * files in a folder apart from the bundle, so a missing report shows that no launcher was started
 * for real. The fixture prepares an updater and a set of parts, which tests replace when they need
 * other options.
 */
#include <gmock/gmock.h>

#include "app/config.h"
#include "chunking/cdc.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/english_texts.h"
#include "support/published_build.h"
#include "support/zip_writer.h"
#include "texts/texts.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using testing::Answer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ZipEntry;

const std::string bundleName = "QuillmoorLauncher.app";
// The version reply, the expected refusal reasons and the leftover bundles below spell this name
// out again, so a change here has to be made there too.
const std::string executableName = "quillmoor-launcher";

// A launcher bundle whose executable is a script, so a test can see what the new
// launcher was started with.
class SelfUpdate : public testing::EngineTest {
 protected:
  // The old bundle carries two markers, its script's text and old.txt. A swap removes both, and a
  // refused update must leave both. The step-by-step tests go through engine, the whole-run tests
  // through updater.
  SelfUpdate() {
    writeExecutable(bundle / "Contents/MacOS" / executableName, "#!/bin/sh\necho old launcher\n");
    testing::writeFile(bundle / "Contents/Resources/old.txt", std::string("old"));
    updater = makeUpdater(launcherOptions(), handingOn());
    engine = makeParts(launcherOptions(), handingOn());
  }

  // The terminal's hand-over, passing `handedOn` on.
  std::unique_ptr<HandOver> handingOn() const { return std::make_unique<TerminalHandOver>(handedOn); }

  // The fixture's options for a launcher running from `bundle`.
  UpdaterOptions launcherOptions() {
    UpdaterOptions options = testOptions();
    options.launcherExecutable = bundle / "Contents/MacOS" / executableName;
    return options;
  }

  // Sets the mode after writing, because a script without the execute bit cannot be started; the
  // permissions call replaces the mode bits outright, so the umask has no say.
  static void writeExecutable(const fs::path& path, const std::string& content) {
    testing::writeFile(path, content);
    fs::permissions(path, fs::perms(0755));
  }

  // The new launcher answers "--version" as version `version`; started otherwise it
  // records its arguments and the variable, and exits with `status`.
  std::string newLauncherScript(int status, std::int64_t version = testLauncherVersion + 1) const {
    // The --version branch exits before anything is written, so asking for the version leaves no
    // trace in the seen folder. printf repeats its format for every argument, giving one line
    // each, and an empty argument becomes a blank line. The dash form of the expansion prints
    // "unset" when the variable is missing but an empty line when it is set and empty.
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'quillmoor-launcher " + std::to_string(version) +
           "'; exit 0; fi\nprintf '%s\\n' \"$@\" > '" + (seen / "arguments").string() +
           "'\necho \"${QUILL_SELF_UPDATED-unset}\" > '" + (seen / "variable").string() + "'\nexit " +
           std::to_string(status) + "\n";
  }

  // new.txt takes the place of old.txt, so the two together tell a full replacement from files
  // merged into the old folder.
  std::vector<ZipEntry> newBundle(int status = 7) const {
    return {ZipEntry::directory(bundleName + "/"),
            {bundleName + "/Contents/MacOS/" + executableName, newLauncherScript(status), 0755},
            {bundleName + "/Contents/Resources/new.txt", "new"}};
  }

  // Publishes an archive as version `v` and returns its record.
  LauncherInfo publishArchive(const std::string& archive, std::int64_t v = testLauncherVersion + 1) {
    // The file is served under the digest of its own bytes, the same digest the record carries.
    // The default version matches the one newLauncherScript reports; a record and a script that
    // disagree are refused, as a later test shows.
    const std::string digest = CDC::sha256(testing::bytesOf(archive));
    server.put("files/" + digest, archive);
    return {v, digest, static_cast<std::int64_t>(archive.size())};
  }

  bool bundleUntouched() const {
    return readFile(bundle / "Contents/MacOS" / executableName) == "#!/bin/sh\necho old launcher\n" &&
           fs::exists(bundle / "Contents/Resources/old.txt");
  }

  testing::TempDir apps;
  // Reports stay out of the apps folder, because one test lists that folder and expects nothing in
  // it but the bundle.
  testing::TempDir seenDir;
  // Members are initialised in the order they are declared, so the temporary folders must stand
  // above the paths made from them.
  fs::path bundle = apps / bundleName;
  fs::path seen = seenDir.path();
  // Arguments with a space and an empty one: each must arrive as it was.
  std::vector<std::string> handedOn = {"--headless", "--install-dir", "/games/my quill", ""};
};

TEST_F(SelfUpdate, TerminalSwapsTheBundleAndPassesOnTheNewLaunchersStatus) {
  const std::string archive = testing::zipOf(newBundle(7));
  LauncherInfo record = publishArchive(archive);
  record.s = 100;  // the record's size is not consulted: the digest alone decides

  // The 7 exists nowhere but in the new script's exit line, so getting it back means the new
  // launcher was started, waited for, and its status passed on.
  EXPECT_EQ(engine->selfUpdate.run(record), 7);

  const auto seenEvents = eventsSnapshot();
  ASSERT_FALSE(seenEvents.empty());
  EXPECT_EQ(seenEvents.front().phase, Phase::selfUpdating);
  EXPECT_EQ(seenEvents.front().status, testing::english.updatingLauncher());
  EXPECT_FALSE(seenEvents.front().detail || seenEvents.front().progress || seenEvents.front().log);
  EXPECT_THAT(logLines(), ElementsAre("launcher updated v" + std::to_string(testLauncherVersion) + " -> v" +
                                      std::to_string(record.v) + "; starting it"));

  // The new launcher got the arguments it was to be handed and the variable.
  std::string expectedArguments;
  // Expected text is "--headless", "--install-dir", "/games/my quill" and a blank line. An
  // argument split at its space would add a line, and a dropped empty one would lose the last.
  for (const std::string& argument : handedOn) expectedArguments += argument + "\n";
  EXPECT_EQ(readFile(seen / "arguments"), expectedArguments);
  EXPECT_EQ(readFile(seen / "variable"), "1\n");

  EXPECT_EQ(readFile(bundle / "Contents/Resources/new.txt"), "new");
  // The old file must be gone: the bundle is replaced as a whole, not unpacked over.
  EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/old.txt"));
  // Neither the old bundle under its hidden name nor the work folder may outlive a successful
  // swap.
  EXPECT_FALSE(fs::exists(apps / (".launcher-old-" + std::to_string(testLauncherVersion) + ".app")));
  EXPECT_FALSE(fs::exists(root / "launcher-update"));
  // The transport is new for this test, so an exact match means the archive was fetched once and
  // nothing else was counted.
  EXPECT_EQ(engine->transport.receivedBytes(), static_cast<std::int64_t>(archive.size()));
}

// A front end's hand-over that records the bundles it was asked to open and opens them
// or not, as a window does.
class OpeningHandOver : public HandOver {
 public:
  explicit OpeningHandOver(bool opens) : opens_(opens) {}
  bool passesTheRoot() const override { return false; }
  // Zero stands for an opened window and no value for one that did not open; run is expected to
  // return either one unchanged.
  std::optional<std::int32_t> start(const fs::path& bundle, const fs::path&) override {
    asked.push_back(bundle);
    return opens_ ? std::optional<std::int32_t>(0) : std::nullopt;
  }
  std::vector<fs::path> asked;

 private:
  const bool opens_;
};

TEST_F(SelfUpdate, WindowOpensTheSwappedBundle) {
  // Both rounds share one fixture, so the second starts from the bundle the first one installed.
  for (const bool opened : {true, false}) {
    auto handOver = std::make_unique<OpeningHandOver>(opened);
    // The reference is taken before ownership moves into the parts; the object keeps its address,
    // so the reference holds for as long as windowed lives.
    OpeningHandOver& asked = *handOver;
    const auto windowed = makeParts(launcherOptions(), std::move(handOver));
    const LauncherInfo record = publishArchive(testing::zipOf(newBundle()));

    const auto status = windowed->selfUpdate.run(record);

    // A window that fails to open does not undo the swap: the status is empty, yet the new bundle
    // is expected in place below.
    EXPECT_EQ(status, opened ? std::optional<std::int32_t>(0) : std::nullopt);
    EXPECT_THAT(asked.asked, ElementsAre(bundle));
    EXPECT_EQ(readFile(bundle / "Contents/Resources/new.txt"), "new");
    EXPECT_FALSE(fs::exists(seen / "variable")) << "the window does not start the launcher itself";
  }
}

TEST_F(SelfUpdate, BareExecutableSkipsWithoutTouchingTheNetwork) {
  UpdaterOptions bare = launcherOptions();
  // Placed straight in the apps folder, the executable has no .app around it that could be
  // replaced.
  bare.launcherExecutable = apps / executableName;
  engine = makeParts(std::move(bare), handingOn());
  const LauncherInfo record = publishArchive(testing::zipOf(newBundle()));

  EXPECT_EQ(engine->selfUpdate.run(record), std::nullopt);

  EXPECT_THAT(logLines(), ElementsAre("launcher v" + std::to_string(record.v) +
                                      " published; not running from an .app, skipping self-update"));
  EXPECT_EQ(eventsSnapshot().front().phase, Phase::selfUpdating);
  // Publishing puts the archive into the server directly and is no request, so zero means the step
  // gave up before asking for anything.
  EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(SelfUpdate, BadArchivesLeaveTheRunningBundleAlone) {
  const std::string escape = (apps / "escaped.txt").string();
  // The link's target has to exist, or a write through it would fail by itself and prove nothing.
  fs::create_directories(apps / "outside");
  struct Case {
    std::string name;
    std::string archive;
    std::string why;  // in the log file's line that says why the archive was refused
  };
  // The last four archives also hold a proper app with an executable launcher, so their refusal
  // comes from the bad entry and not from a missing app. The 0644 case differs from a good one in
  // its mode alone.
  const std::vector<Case> cases{
      {"not a zip", "this is not an archive at all", "Unrecognized archive format"},
      {"no app in it", testing::zipOf({{"Launcher/Contents/MacOS/" + executableName, "#!/bin/sh\n", 0755}}),
       "no .app folder with an executable Contents/MacOS/quillmoor-launcher"},
      {"app without our executable", testing::zipOf({{bundleName + "/Contents/MacOS/other", "#!/bin/sh\n", 0755}}),
       "no .app folder with an executable Contents/MacOS/quillmoor-launcher"},
      {"executable not executable",
       testing::zipOf({{bundleName + "/Contents/MacOS/" + executableName, "#!/bin/sh\n", 0644}}),
       "no .app folder with an executable Contents/MacOS/quillmoor-launcher"},
      {"dot-dot entry",
       testing::zipOf({{"../../escaped.txt", "x"},
                       {bundleName + "/Contents/MacOS/" + executableName, "#!/bin/sh\n", 0755}}),
       ".."},
      {"absolute entry",
       testing::zipOf({{escape, "x"}, {bundleName + "/Contents/MacOS/" + executableName, "#!/bin/sh\n", 0755}}),
       "absolute path in archive"},
      {"through a link",
       testing::zipOf({ZipEntry::link("link", (apps / "outside").string()),
                       {"link/escaped.txt", "x"},
                       {bundleName + "/Contents/MacOS/" + executableName, "#!/bin/sh\n", 0755}}),
       "Cannot extract through symlink"},
      // 64 MiB of zeros pack into a few kilobytes: far more than an archive may unpack to.
      {"zip bomb",
       testing::zipOf({{bundleName + "/Contents/MacOS/" + executableName, "#!/bin/sh\n", 0755},
                       {bundleName + "/Contents/Resources/zeros", std::string(64 << 20, '\0')}}),
       "the archive unpacks to more than it may"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // Events and notes pile up across rounds, and the exact matches below need this round's alone.
    events.clear();
    notes.clear();
    const LauncherInfo record = publishArchive(item.archive);

    EXPECT_EQ(engine->selfUpdate.run(record), std::nullopt);

    // One line in the transcript; the reason in the log file alone.
    EXPECT_THAT(logLines(), ElementsAre("self-update failed: launcher zip has no app"));
    EXPECT_THAT(notesSnapshot(), ElementsAre(AllOf(StartsWith("launcher archive refused: "), HasSubstr(item.why))));
    EXPECT_TRUE(bundleUntouched());
    EXPECT_FALSE(fs::exists(escape));
    EXPECT_FALSE(fs::exists(apps / "outside/escaped.txt"));
    // Where a "../../escaped.txt" entry would land if the archive were unpacked two levels below
    // the root.
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    EXPECT_FALSE(fs::exists(seen / "variable"));
    EXPECT_FALSE(fs::exists(root / "launcher-update"));
  }
}

TEST_F(SelfUpdate, BadDownloadsAreCountedAndRefused) {
  const std::string archive = testing::zipOf(newBundle());
  const std::string digest = CDC::sha256(testing::bytesOf(archive));
  std::string upper = digest;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string notFound = "no such launcher here";
  struct Case {
    std::string name;
    LauncherInfo record;
    // Bytes expected on the transport's counter although the download is refused; the body of the
    // 404 answer counts as well, 21 bytes here.
    std::int64_t counted;
  };
  server.put("files/" + digest, archive);
  // The same good archive under an upper-case name: it downloads in full and is still refused, so
  // a digest must be written in lower case to match.
  server.put("files/" + upper, archive);
  server.always("files/" + std::string(64, 'a'), Answer(Answer::Kind::status, 404, notFound));
  server.script("files/" + digest, {Answer(Answer::Kind::corrupt)});
  const std::vector<Case> cases{
      {"digest mismatch", {2, digest, 0}, static_cast<std::int64_t>(archive.size())},
      {"upper-case digest", {2, upper, 0}, static_cast<std::int64_t>(archive.size())},
      {"not found", {2, std::string(64, 'a'), 0}, static_cast<std::int64_t>(notFound.size())},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    events.clear();
    // One engine serves all the cases and its counter keeps growing, so the difference is what
    // gets compared.
    const std::int64_t before = engine->transport.receivedBytes();

    EXPECT_EQ(engine->selfUpdate.run(item.record), std::nullopt);

    EXPECT_THAT(logLines(), ElementsAre("self-update failed: bad launcher download"));
    EXPECT_EQ(engine->transport.receivedBytes() - before, item.counted);
    EXPECT_TRUE(bundleUntouched());
    EXPECT_FALSE(fs::exists(root / "launcher-update"));
  }
}

TEST_F(SelfUpdate, StaleWorkFolderIsClearedFirst) {
  // A complete application from an earlier attempt must not be the one picked.
  writeExecutable(root / "launcher-update/Aaa.app/Contents/MacOS" / executableName, "#!/bin/sh\nexit 99\n");
  testing::writeFile(root / "launcher-update/launcher.zip", std::string("stale"));
  const LauncherInfo record = publishArchive(testing::zipOf(newBundle(5)));

  // The stale script exits 99 even when asked for its version, so picking it would end in a
  // refusal; a 5 can come from the published bundle alone.
  EXPECT_EQ(engine->selfUpdate.run(record), 5);

  EXPECT_EQ(readFile(bundle / "Contents/Resources/new.txt"), "new");
  EXPECT_FALSE(fs::exists(root / "launcher-update"));
}

TEST_F(SelfUpdate, ANewLauncherMustStartBeforeItReplacesThisOne) {
  struct Case {
    const char* name;
    std::string executable;
  };
  // Each script fails the --version question in its own way. The third answers properly but names
  // testLauncherVersion + 5 where the record says + 1. The last uses exec so that sleep takes over
  // the shell's process and stopping that process leaves no child behind.
  const std::vector<Case> cases = {
      {"cannot start", "#!/nonexistent/interpreter\n"},
      {"fails", "#!/bin/sh\nexit 3\n"},
      {"another version", newLauncherScript(0, testLauncherVersion + 5)},
      {"says nothing and hangs", "#!/bin/sh\nexec sleep 30\n"},
  };
  UpdaterOptions impatient = launcherOptions();
  // Far below the 30 seconds the hanging script sleeps, so that case ends by the limit and the
  // test stays short.
  impatient.launcherProbeLimit = std::chrono::milliseconds(300);
  engine = makeParts(std::move(impatient), handingOn());
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    events.clear();
    const LauncherInfo record =
        publishArchive(testing::zipOf({{bundleName + "/Contents/MacOS/" + executableName, item.executable, 0755}}));

    EXPECT_EQ(engine->selfUpdate.run(record), std::nullopt);

    EXPECT_THAT(logLines(), ElementsAre("self-update failed: the new launcher does not start"));
    EXPECT_TRUE(bundleUntouched());
    EXPECT_FALSE(fs::exists(root / "launcher-update"));
    // The bundle must be the sole entry, so no hidden new or old copy may stay beside it after a
    // refusal.
    for (const auto& entry : fs::directory_iterator(apps.path())) EXPECT_EQ(entry.path(), bundle);
  }
}

TEST_F(SelfUpdate, WhatACutShortSelfUpdateLeftIsClearedByTheNextRun) {
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  testing::writeFile(apps / ".launcher-old-1.app/Contents/MacOS/quillmoor-launcher", std::string("old"));
  testing::writeFile(apps / ".launcher-new-2.app/Contents/MacOS/quillmoor-launcher", std::string("new"));
  // Shares the hidden prefix with the leftovers but not their full pattern, so the clearing must
  // pass it by.
  testing::writeFile(apps / ".launcher-notes.txt", std::string("not ours"));
  testing::writeFile(apps / ".launcher-aside-7.exe", std::string("old, no longer running"));
  testing::writeFile(root / "launcher-update/launcher.zip", std::string("half"));

  // Clearing is checked through a whole run that ends ready, with the leftovers gone and the
  // current bundle kept.
  EXPECT_EQ(updater->run(), Outcome::ready());

  EXPECT_FALSE(fs::exists(apps / ".launcher-old-1.app"));
  EXPECT_FALSE(fs::exists(apps / ".launcher-new-2.app"));
  EXPECT_FALSE(fs::exists(root / "launcher-update"));
  EXPECT_TRUE(fs::exists(apps / ".launcher-notes.txt"));
#ifdef _WIN32
  EXPECT_FALSE(fs::exists(apps / ".launcher-aside-7.exe"));
#else
  // Linux sets no running executable aside: such a file is not one of ours there.
  EXPECT_TRUE(fs::exists(apps / ".launcher-aside-7.exe"));
#endif
  EXPECT_TRUE(bundleUntouched());
}

TEST_F(SelfUpdate, RunEndsRelaunchedOrGoesOnWhenJustSelfUpdated) {
  Manifest manifest = testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  manifest.launcher = publishArchive(testing::zipOf(newBundle(3)));
  // Overwrites the manifest that publish put on the server, now with the launcher's record added.
  server.put("manifest.json", encodeManifest(manifest));

  UpdaterOptions justUpdated = launcherOptions();
  // Tells the updater it was itself started by a self-update. It then goes on with a newer version
  // still published, where swapping again could repeat without end. This run comes first because
  // it leaves the old bundle in place for the second.
  justUpdated.justSelfUpdated = true;
  updater = makeUpdater(std::move(justUpdated), handingOn());
  EXPECT_EQ(updater->run(), Outcome::ready());
  EXPECT_THAT(logLines(), Contains("launcher v" + std::to_string(manifest.launcher->v) +
                                   " published but this one was just self-updated — not looping"));
  EXPECT_TRUE(bundleUntouched());

  events.clear();
  updater = makeUpdater(launcherOptions(), handingOn());
  // The 3 is the exit status given to newBundle above, carried through the whole run into its
  // outcome.
  EXPECT_EQ(updater->run(), Outcome::relaunched(3));
  const auto seenEvents = eventsSnapshot();
  // Being the last event, this line also shows that nothing more is reported once the new launcher
  // has been started.
  EXPECT_EQ(seenEvents.back().log, "launcher updated v" + std::to_string(testLauncherVersion) + " -> v" +
                                       std::to_string(manifest.launcher->v) + "; starting it");
}

}  // namespace
}  // namespace quill
