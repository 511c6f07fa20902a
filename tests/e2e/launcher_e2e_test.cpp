// The real launcher against nginx serving a store made by the real publishing code.
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <regex>
#include <thread>

#include "chunking/cdc.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "publish/publisher.h"
#include "support/child_process.h"
#include "support/http_proxy.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/published_build.h"
#include "support/temp_dir.h"
#include "support/work_files.h"

// Drives the built launcher as a separate process against a temporary store that nginx serves,
// then judges it by its transcript, exit status, installed files and the requests nginx counted.
// The fixture makes a game folder, publishBuild turns its present state into the store's next
// build, and launch runs the launcher on one install root under the same temporary folder. Tests
// usually publish, start nginx, launch, change the folder and publish again, so each run depends
// on what earlier ones left in the store and the root. The interruption tests start the process
// without waiting for it, so that they can signal it in the middle of a download.
extern char** environ;

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The tests share one layout under `work`: `source` holds the game folder, `store` the published
// files and `install` the launcher's root. GoogleTest builds a new fixture for each test, so no
// store or install carries over from one to the next.
class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() {
    testing::writeFile(app / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\necho 11\n"));
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    testing::writeFile(app / "Contents/Resources/data.pak", data);
    // Twenty small assets, with the executable and data.pak, make the 22 files that the transcript
    // of the update test must name. Changing their number means changing that text too.
    for (int i = 0; i < 20; ++i) {
      testing::writeFile(app / ("Contents/Resources/assets/a" + std::to_string(i)), "asset " + std::to_string(i));
    }
  }
  // Publishes whatever the folder at `app` holds at the moment of the call, so a test edits the
  // files first. Build 12 becomes version 0.3.12, the form that the expected transcripts spell
  // out. The returned manifest lets a test look up the names and sizes of the published objects.
  Manifest publishBuild(std::int64_t build, ExtensionSettings extension = {}) {
    PublishRequest request;
    request.appDir = app;
    request.storeDir = work / "store";
    request.version = "0.3." + std::to_string(build);
    request.build = build;
    request.extension = extension;
    request.replaceApp = replaceApp;
    return publish(request).manifest;
  }
  // The line is for a shell, hence the single quotes, and neither the address nor the paths may
  // contain one. It begins with env, so a caller can put another env in front to change more
  // variables, as the proxy test does. The executable's macro must be a string literal, because it
  // is joined to its neighbours at compile time.
  std::string command(const std::string& base) const {
    return "env QUILL_UPDATE_URL='" + base +
           "' '" QUILL_LAUNCHER_EXE "' --headless --no-launch --lang en --install-dir '" + (work / "install").string() +
           "'";
  }
  testing::ProcessRun launch(const std::string& base) { return testing::runCommand(command(base)); }
  // The byte count of a transcript's summary line, or -1 without one.
  static long long networkBytes(const std::string& transcript) {
    std::smatch match;
    // The pattern requires the time field, so the similar "· up to date · network N bytes" line is
    // passed over. The captured number is the run's total and includes the manifest, whose own
    // size follows in brackets.
    if (!std::regex_search(transcript, match,
                           std::regex(R"(· time [0-9.]+ s · network bytes ([0-9]+) \(manifest [0-9]+\)\n)"))) {
      return -1;
    }
    return std::stoll(match[1]);
  }
  // Elapsed time differs between runs, so it is replaced before comparing: "· time 1.4 s" becomes
  // "· time T s". Exactly one digit must follow the point, otherwise the text stays as it was and
  // the comparison fails.
  static std::string masked(const std::string& transcript) {
    return std::regex_replace(transcript, std::regex(R"(· time [0-9]+\.[0-9] s)"), "· time T s");
  }

  // Declared before `app`, whose initialiser uses it. Members are initialised in the order of
  // declaration, so both are ready when the constructor writes the files.
  testing::TempDir work;
  fs::path app = work / "source/Quillmoor.app";
  bool replaceApp = false;  // the next build may be another application folder
  std::string data = testing::randomText(24'000'000, 21);
};

TEST_F(EndToEnd, InstallUpdateAndUpToDate) {
  publishBuild(11);
  testing::NginxServer nginx(work / "store");
  auto run = launch(nginx.base());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("status [downloading]: Downloading the game…\n"));
  const fs::path installed = work / "install/game/Quillmoor.app";
  EXPECT_EQ(readFile(installed / "Contents/Resources/data.pak"), data);

  // Build 12: one megabyte changed in the middle of the data file, an asset added, one removed.
  std::string changed = data;
  const std::string patch = testing::randomText(1 << 20, 22);
  // The patch has the length of what it replaces, 1,048,576 bytes from offset 12,000,000, so the
  // file keeps its size and everything after the change stays at its old offset.
  changed.replace(12'000'000, patch.size(), patch);
  testing::writeFile(app / "Contents/Resources/data.pak", changed);
  testing::writeFile(app / "Contents/Resources/assets/new", std::string("new"));
  fs::remove(app / "Contents/Resources/assets/a3");
  publishBuild(12);
  // Put straight into the installed game, not the published folder. With the deleted asset a3 it
  // makes the two files that the update must report as removed.
  testing::writeFile(installed / "stray.txt", std::string("not in any build"));
  run = launch(nginx.base());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("status [downloading]: Downloading update 0.3.12 (build 12)…\n"));
  EXPECT_THAT(run.output, HasSubstr("· removed 2 files not in this build\n"));
  EXPECT_LT(networkBytes(run.output), 8'000'000);  // well under the 24 MB file: only chunks near the change
  EXPECT_EQ(readFile(installed / "Contents/Resources/data.pak"), changed);
  EXPECT_FALSE(fs::exists(installed / "Contents/Resources/assets/a3"));

  // And once more: up to date. nginx tags the manifest, yet it is asked for whole and
  // counted as its body (nginx sends it compressed, the count is of what it holds).
  const std::string before = readFile(work / "install/installed.json");
  // Measured on the file in the store, uncompressed. The next run must report this number both as
  // its network total and as its manifest size, which leaves no room for any other download.
  const std::string manifestSize = std::to_string(readFile(work / "store/manifest.json").size());
  run = launch(nginx.base());
  ASSERT_EQ(run.status, 0);
  EXPECT_THAT(masked(run.output), HasSubstr(" · install " + (work / "install").string() +
                                            "\n· manifest: version 0.3.12 build 12 protocol 0, 22 files, "));
  EXPECT_THAT(masked(run.output), HasSubstr("· check: 22 files up to date, 0 to fetch (re-hashed 0)\n"
                                            "status [ready]: Ready to play\n"
                                            "· up to date · network " +
                                            manifestSize + " bytes (manifest " + manifestSize +
                                            ")\n"
                                            "· time T s · network bytes " +
                                            manifestSize + " (manifest " + manifestSize +
                                            ")\n"
                                            "result: READY\n"
                                            "launch: skipped (--no-launch): " +
                                            installed.string() + "\n"));
  // Compared after decoding, so the run may write the file again in another layout as long as the
  // recorded state is the same.
  EXPECT_EQ(decodeInstalledState(readFile(work / "install/installed.json")), decodeInstalledState(before));
}

TEST_F(EndToEnd, KilledMidDownloadFinishesWithWhatWasMissing) {
  const Manifest manifest = publishBuild(11);
  // Slow enough to be caught in the middle: 4 MB a second per connection.
  testing::NginxServer nginx(work / "store", 4'000'000);
  // The launcher itself, not a shell around it, so that SIGKILL hits the process that downloads.
  const std::string url = "QUILL_UPDATE_URL=" + nginx.base();
  // Both `root` and `url` are named variables because the argument and environment arrays hold
  // only pointers into them, which must stay valid until posix_spawn has been called.
  const std::string root = (work / "install").string();
  const char* arguments[] = {QUILL_LAUNCHER_EXE, "--headless", "--no-launch", "--install-dir", root.c_str(), nullptr};
  // The test's address comes first, ahead of an inherited variable of the same name. The rest of
  // the environment is passed on, and the closing null pointer marks the end of the list.
  std::vector<char*> environment{const_cast<char*>(url.c_str())};
  for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The transcript of the run to be killed is not needed. Sending it to /dev/null keeps it out of
  // the test's own output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so zero is the only success. The casts are there
  // because its signature takes pointers to non-const characters.
  ASSERT_EQ(::posix_spawn(&pid, QUILL_LAUNCHER_EXE, &actions, nullptr, const_cast<char* const*>(arguments),
                          environment.data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  // The chunks that have arrived whole, as the work files' records name them.
  const auto finishedChunks = [&] {
    std::vector<std::string> names;
    for (const auto& [digest, place] : testing::recordedChunks(work / "install/staging/chunks"))
      names.push_back(digest.hex());
    return names;
  };
  // Polls for at most 1000 rounds of 10 ms, about ten seconds, until two chunks are complete.
  // Running out of rounds is no failure here; the checks after the kill decide whether the moment
  // was a useful one.
  for (int i = 0; i < 1000 && finishedChunks().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Succeeds even if the launcher has already ended, since a child that was not waited for keeps
  // its process id. The WIFSIGNALED check below is what proves that the signal ended it.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Taken once the process is gone, so the list can no longer grow. It must not be empty, or the
  // check of single requests below would test nothing.
  const std::vector<std::string> stagedBefore = finishedChunks();
  ASSERT_FALSE(stagedBefore.empty());
  // Without an installed state the first run cannot have finished, so the next launch has a
  // download to complete.
  ASSERT_FALSE(fs::exists(work / "install/installed.json"));

  const auto run = launch(nginx.base());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/data.pak"), data);
  // The same nginx served both runs, so its counts cover both. Exactly one request means that the
  // first run fetched the chunk and the second took it from staging.
  for (const std::string& digest : stagedBefore) EXPECT_EQ(nginx.requests("/files/" + digest), 1) << digest;
  const ManifestFile& big =
      *std::find_if(manifest.files.begin(), manifest.files.end(), [](const auto& f) { return f.chunked(); });
  // A chunk cut off by the kill is asked for once in each run, which makes two. A third request
  // would mean that one of the runs fetched it again.
  for (const Chunk& chunk : *big.c) EXPECT_LE(nginx.requests("/files/" + chunk.h), 2) << chunk.h;
}

TEST_F(EndToEnd, InterruptedMidDownloadResumesWithFewerBytes) {
  const Manifest manifest = publishBuild(11);
  // The sum of the files' full sizes, a little over 24,000,000 bytes, is the bound that the
  // resumed run must stay below.
  std::int64_t wholeBuild = 0;
  for (const ManifestFile& file : manifest.files) wholeBuild += file.s;
  testing::NginxServer nginx(work / "store", 4'000'000);
  // The chunks that have arrived whole, as the work files' records name them.
  const auto finishedChunks = [&] { return testing::recordedChunks(work / "install/staging/chunks"); };

  // Started directly so that the signal reaches the launcher and not a shell. Unlike the kill test
  // it keeps the output, because an interrupted run has to report how it ended.
  testing::ChildProcess launcher({QUILL_LAUNCHER_EXE, "--headless", "--no-launch", "--lang", "en", "--install-dir",
                                  (work / "install").string()},
                                 {"QUILL_UPDATE_URL=" + nginx.base()});
  for (int i = 0; i < 1000 && finishedChunks().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  launcher.signal(SIGINT);
  // 130 is 128 plus 2, the number of SIGINT, the status shells use for a program ended by Ctrl-C.
  // Here the launcher must finish its transcript first, including the summary with the network
  // bytes.
  ASSERT_EQ(launcher.wait(), 130) << launcher.output();
  EXPECT_THAT(launcher.output(), HasSubstr("· interrupted\n"));
  EXPECT_THAT(launcher.output(), EndsWith("result: INTERRUPTED\n"));
  EXPECT_GT(networkBytes(launcher.output()), 0);

  // Nothing half-written under a final name, nor recorded as arrived; the game was not installed.
  const auto staged = finishedChunks();
  ASSERT_FALSE(staged.empty());
  // Hashes the stored bytes of each recorded chunk again. A record written before its data was
  // complete would show up as a different digest.
  for (const auto& [digest, place] : staged) EXPECT_EQ(CDC::sha256(testing::bytesOf(testing::bytesAt(place))), digest);
  EXPECT_FALSE(fs::exists(work / "install/installed.json"));

  const auto run = launch(nginx.base());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_LT(networkBytes(run.output), wholeBuild);
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/data.pak"), data);
}

// Compression and packs are off so that pieces travel separately and at their own size. That makes
// the bytes on the network comparable with the bytes in staging, on which the sums below depend.
TEST_F(EndToEnd, AnInterruptedRunKeepsWhatCameOfEachPieceAndNginxSendsTheRest) {
  const Manifest manifest = publishBuild(11, {.compress = false, .packs = false});
  std::int64_t wholeBuild = 0;
  for (const ManifestFile& file : manifest.files) wholeBuild += file.s;
  testing::NginxServer nginx(work / "store", 2'000'000);
  testing::ChildProcess launcher({QUILL_LAUNCHER_EXE, "--headless", "--no-launch", "--lang", "en", "--install-dir",
                                  (work / "install").string()},
                                 {"QUILL_UPDATE_URL=" + nginx.base()});
  // Cut while chunks are on their way: some have come whole, the others only begun.
  for (int i = 0; i < 1000 && testing::recordedChunks(work / "install/staging/chunks").size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  launcher.signal(SIGINT);
  ASSERT_EQ(launcher.wait(), 130) << launcher.output();
  std::smatch cut;
  // Kept in a variable because the match holds iterators into the searched string and is read
  // again at the end of the test.
  const std::string cutOutput = launcher.output();
  ASSERT_TRUE(std::regex_search(cutOutput, cut, std::regex(R"(network bytes ([0-9]+) \(manifest ([0-9]+)\))")));
  // The manifest is not staged, so it is taken off the total. A total of 6,010,000 with a manifest
  // of 10,000 leaves 6,000,000 bytes of pieces.
  const std::int64_t arrived = std::stoll(cut[1]) - std::stoll(cut[2]);

  const auto run = launch(nginx.base());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/data.pak"), data);
  std::smatch plan;
  ASSERT_TRUE(std::regex_search(run.output, plan, std::regex(R"(already staged ([0-9]+) bytes)")));
  // Nine tenths of what arrived must be found again, at least 5,400,000 of 6,000,000 bytes.
  // Keeping only the complete chunks could fall short of that, since the pieces still on their way
  // count too.
  EXPECT_GE(std::stoll(plan[1]), arrived * 9 / 10) << "of " << arrived << " bytes that had come";
  // 206 is the HTTP status for partial content, nginx's answer to a range request. One such answer
  // shows that a begun piece was continued and not started over.
  EXPECT_GE(nginx.answeredWith(206), 1) << "the rest of a piece asked for as a range";
  // Both runs together may cost a tenth more than one whole download, which leaves room for the
  // second manifest and for bytes lost at the cut.
  EXPECT_LE(std::stoll(cut[1]) + networkBytes(run.output), (wholeBuild + std::stoll(cut[2])) * 11 / 10);
}

TEST_F(EndToEnd, UpdatesThroughAnHttpProxy) {
  publishBuild(11, {.compress = false, .packs = false});  // many objects to count
  testing::NginxServer nginx(work / "store");
  testing::HttpProxy proxy;
  if (!proxy.started()) GTEST_SKIP() << "no HTTP proxy to test with: " << proxy.why();
  const auto run =
      testing::runCommand("env -u no_proxy -u NO_PROXY http_proxy=" + proxy.url() + " " + command(nginx.base()));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/data.pak"), data);
  EXPECT_EQ(proxy.requests(nginx.base() + "manifest.json"), 1);
  // The twenty assets alone are twenty objects, so more than twenty requests means that pieces of
  // the data file came this way as well.
  EXPECT_GT(proxy.requests(nginx.base() + "files/"), 20);
  // Every request went through the proxy.
  EXPECT_EQ(
      proxy.requests(nginx.base()), nginx.requests("/manifest.json") + [&] {
        int files = 0;
        for (const auto& entry : fs::directory_iterator(work / "store/files"))
          files += nginx.requests("/files/" + entry.path().filename().string());
        return files;
      }());
}

TEST_F(EndToEnd, PlayersOfEitherEarlierBuildUpdateThroughPatches) {
  // The data file changes a little from build to build, in another place each time.
  const auto change = [&](std::size_t at, std::uint64_t seed) {
    data.replace(at, 2'000, testing::randomText(2'000, seed));
    testing::writeFile(app / "Contents/Resources/data.pak", data);
  };
  // Like launch, but with a root of its own for each player, so that two installs can stay at
  // different builds.
  const auto launchInto = [&](const std::string& base, const std::string& root) {
    return testing::runCommand("env QUILL_UPDATE_URL='" + base +
                               "' '" QUILL_LAUNCHER_EXE "' --headless --no-launch --lang en --install-dir '" +
                               (work / root).string() + "'");
  };
  testing::NginxServer nginx(work / "store");
  publishBuild(1);
  // Root "one" is launched now and not again until build 3 is out, so it stays at build 1 while
  // "two" stops at build 2.
  ASSERT_EQ(launchInto(nginx.base(), "one").status, 0);
  change(8'000'000, 31);
  publishBuild(2);
  ASSERT_EQ(launchInto(nginx.base(), "two").status, 0);
  change(16'000'000, 32);
  publishBuild(3);
  for (const std::string root : {"one", "two"}) {
    SCOPED_TRACE(root);
    const auto run = launchInto(nginx.base(), root);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("manifest: version 0.3.3 build 3"));
    // The patches come one by one, or in the pack of changes of the player's build.
    std::smatch patches;
    ASSERT_TRUE(
        std::regex_search(run.output, patches,
                          std::regex(R"(· transfer: [0-9]+ requests, ([0-9]+) bytes over the network; .*, ([0-9]+) )"
                                     R"(patches of [0-9]+ bytes, [0-9]+ packs of changes carrying ([0-9]+) pieces\n)")))
        << run.output;
    // Patches fetched singly and those carried in packs are added, since either way will do. From
    // build 1 the changes at 8,000,000 and 16,000,000 both count, which gives 2; from build 2 only
    // the later one does, which gives 1.
    EXPECT_EQ(std::stoi(patches[2]) + std::stoi(patches[3]), root == "one" ? 2 : 1)
        << "one for each chunk changed since the build installed";
    EXPECT_LT(std::stoll(patches[1]), 20'000);
    EXPECT_LT(networkBytes(run.output), 100'000) << "a chunk is a megabyte or more; the patches a few kilobytes";
    EXPECT_EQ(readFile(work / root / "game/Quillmoor.app/Contents/Resources/data.pak"), data);
  }
}

TEST_F(EndToEnd, TwoLaunchersOnOneRootTakeTurns) {
  publishBuild(11);
  testing::NginxServer nginx(work / "store");
  testing::ProcessRun first, second;
  {
    // A jthread joins when it is destroyed, so the closing brace waits for both launchers and
    // their results can be read after it without a lock.
    std::jthread a([&] { first = launch(nginx.base()); });
    std::jthread b([&] { second = launch(nginx.base()); });
  }
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(second.status, 0) << second.output;
  // Counts the transcripts that mention a download. The sum must be 1: whichever launcher comes
  // second has to find the game installed and still succeed.
  const int downloads = (first.output.find("status [downloading]") != std::string::npos ? 1 : 0) +
                        (second.output.find("status [downloading]") != std::string::npos ? 1 : 0);
  EXPECT_EQ(downloads, 1);
}

TEST_F(EndToEnd, RenamedApplicationAndTooOldALauncher) {
  publishBuild(11);
  testing::NginxServer nginx(work / "store");
  ASSERT_EQ(launch(nginx.base()).status, 0);
  const fs::path renamed = work / "source/Quillmoor2.app";
  // The folder is moved before `app` is pointed at it. The next publishBuild then reads the same
  // contents under the new name.
  fs::rename(app, renamed);
  app = renamed;
  // Another folder's name is another game to the publisher: it is published as one on purpose.
  replaceApp = true;
  publishBuild(12);
  auto run = launch(nginx.base());
  ASSERT_EQ(run.status, 0) << run.output;
  // An update to a renamed application must also clear away the old folder, or two copies of the
  // game would remain.
  EXPECT_FALSE(fs::exists(work / "install/game/Quillmoor.app"));
  EXPECT_TRUE(fs::exists(work / "install/game/Quillmoor2.app/Contents/Resources/data.pak"));

  // Filled in by hand because publishBuild has no parameter for the minimum launcher. replaceApp
  // is not needed again, as the store already holds the new folder name.
  PublishRequest request;
  request.appDir = app;
  request.storeDir = work / "store";
  request.version = "0.4.0";
  request.build = 13;
  // Higher than the version of the launcher under test, so that this build is refused. No launcher
  // is published with it, and the message therefore sends the player to the site.
  request.minLauncher = 99;
  publish(request);
  run = launch(nginx.base());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("status [failed]: A new launcher is needed — download it from the game site.\n"));
  EXPECT_THAT(run.output, HasSubstr("result: FAILED\n"));
}

}  // namespace
}  // namespace quill
