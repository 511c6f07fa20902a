// The real executable in terminal mode against the test server.
#include <gmock/gmock.h>

#include <simdjson.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif
#include <chrono>
#include <csignal>

#include <map>
#include <regex>
#include <set>
#include <thread>

#include "formats/decode.h"
#include "platform/file_io.h"
#include "platform/install_lock.h"
#include "platform/path_files.h"
#include "support/child_process.h"
#include "support/file_times.h"
#include "support/process.h"
#ifndef _WIN32
#include "support/pseudo_terminal.h"
#endif
#include "support/published_build.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test publishes a build on a server inside this process and runs the real launcher on an
// empty install root. launch() goes through a shell and returns the finished run; start() gives a
// child that can be signalled, watched while it runs, or handed a terminal. The checks read the
// transcript, the exit status and the files left below `root` and `state`.
class Headless : public ::testing::Test {
 protected:
  // The values stand in single quotes for the shell, so neither the address nor the root may
  // contain one. `extra` comes last and its default keeps the game from starting; a test that
  // wants the game started passes an empty string.
  testing::ProcessRun launch(const std::string& base, const std::string& extra = "--no-launch") {
    return testing::runCommand("env QUILL_UPDATE_URL='" + base + "' '" QUILL_LAUNCHER_EXE "' --headless --lang en " +
                               "--install-dir '" + root.path().string() + "' " + extra);
  }
  // The elapsed times are the parts of a transcript that change from run to run: the run's,
  // and the milliseconds a refused connection took in curl's words for it.
  static std::string masked(const std::string& transcript) {
    // "· time 1.5 s" becomes "· time T s", so two transcripts can be compared as whole strings.
    const std::string timed = std::regex_replace(transcript, std::regex(R"(· time [0-9]+\.[0-9] s)"), "· time T s");
    return std::regex_replace(timed, std::regex(R"(after [0-9]+ ms)"), "after T ms");
  }

  // The launcher started directly, so that signals reach it; its log goes to a folder of the test's.
  std::unique_ptr<testing::ChildProcess> start(std::vector<std::string> extra, testing::ChildStreams streams = {},
                                               const std::string& base = "") {
    // The extra arguments first: of an option given twice the first counts.
    std::vector<std::string> arguments{QUILL_LAUNCHER_EXE};
    // With {"--lang", "ru"} in front, the "--lang en" added below is the second of its kind and
    // has no effect.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(),
                     {"--headless", "--lang", "en", "--no-launch", "--install-dir", root.path().string()});
    // An empty `base` means the fixture's own server. Tests of an unreachable server pass another
    // address and can still publish on the fixture's.
    return std::make_unique<testing::ChildProcess>(arguments,
                                                   std::vector<std::string>{
                                                       "QUILL_UPDATE_URL=" + (base.empty() ? server.base() : base),
                                                       "XDG_STATE_HOME=" + state.path().string()},
                                                   streams);
  }

  testing::TempDir root;
  // Kept apart from `root`, so that logs and traces written here do not show up when a test
  // compares everything below the install root.
  testing::TempDir state;
  testing::TestServer server;
  std::string app() const { return (root.path() / "game" / "Quillmoor.app").string(); }
};

// The newline that ends the text adds no empty line: "a\nb\n" gives two entries, so back() is the
// last line really printed.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(Headless, JsonProgressCarriesTheRateOnceItCanBeMeasured) {
  // 300 KiB at 200 KiB/s: the large file arrives after about 1.5 seconds.
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true},
                            {"Contents/Resources/a.bin", testing::randomText(300 << 10, 5)}});
  auto launcher = start({"--json", "--limit-rate", "200K"});
  ASSERT_EQ(launcher->wait(), 0) << launcher->errors();
  simdjson::dom::parser parser;
  std::int64_t rate = 0;
  for (const std::string& line : linesOf(launcher->output())) {
    simdjson::dom::object event;
    ASSERT_EQ(parser.parse(line).get(event), simdjson::SUCCESS) << line;
    std::int64_t bytes = 0, total = 0;
    // Only an event that has counted every byte must carry a rate. If no such event came, `rate`
    // would stay 0 and fail the lower bound below.
    if (event["bytes"].get(bytes) == simdjson::SUCCESS && event["totalBytes"].get(total) == simdjson::SUCCESS &&
        bytes == total) {
      ASSERT_EQ(event["bytesPerSecond"].get(rate), simdjson::SUCCESS) << line;
    }
  }
  // Averaged from the start of the download: near the limit (which allows a first
  // burst), nowhere near loopback's speed.
  EXPECT_GE(rate, 100 << 10);
  EXPECT_LE(rate, 400 << 10);
}

TEST_F(Headless, FirstInstallTranscript) {
  // One file, so that the order in which downloads finish cannot change the transcript.
  const Manifest manifest =
      testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true}});
  const auto run = launch(server.base());
  EXPECT_EQ(run.status, 0);
  // The script has 18 bytes: 10 for the first line and 8 for "echo 11" with its newline. The
  // network total adds the manifest, whose size comes from encoding it again here.
  const std::int64_t files = manifest.files[0].s;
  const std::string sizes = std::to_string(files);
  const auto manifestSize = static_cast<std::int64_t>(encodeManifest(manifest).size());
  const std::string network = std::to_string(files + manifestSize) + " bytes (manifest " +
                              std::to_string(manifestSize) + ")";
  // The whole transcript is compared, so a line added, dropped or moved in terminal mode fails
  // here, and so does any change of wording.
  EXPECT_EQ(masked(run.output),
            "status [checking]: Checking for updates…\n"
            "· launcher v1 · update " +
                server.base() + " · install " + root.path().string() +
                "\n"
                "· manifest: version 0.3.11 build 11 protocol 2, 1 files, 0.0 MB\n"
                "· check: 0 files up to date, 1 to fetch (re-hashed 0)\n"
                "status [downloading]: Downloading the game…\n"
                "· plan: 1 files to update; 1 downloads, " +
                sizes +
                " bytes; reused from installed files 0 bytes; already staged 0 bytes\n"
                "· progress 0% (0 of " +
                sizes +
                " bytes)\n"
                "· progress 100% (" +
                sizes + " of " + sizes +
                " bytes)\n"
                "status [installing]: Installing…\n"
                "status [ready]: Ready to play\n"
                "· installed 1 files · network " +
                network +
                "\n"
                "· time T s · network bytes " +
                std::to_string(files + manifestSize) + " (manifest " + std::to_string(manifestSize) +
                ")\n"
                "result: READY\n"
                "launch: skipped (--no-launch): " +
                app() + "\n");
}

TEST_F(Headless, RussianRunsSayTheirSizesAndErrorsInRussian) {
  // The pack's chunks add up to other bytes than its digest says: its rebuild fails.
  Manifest manifest = testing::publish(server,
                                       {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true},
                                        {"Contents/Resources/data.pak", testing::randomText(734'000, 3), true}},
                                       "Quillmoor.app", 90);
  // Only the digest of the whole file is replaced. The chunks keep their own, so they arrive as
  // announced and the mismatch shows when the file is put together.
  manifest.files[1].h = std::string(64, 'c');
  // Published a second time, because publish() has already put the manifest with the right digest
  // on the server.
  server.put("manifest.json", encodeManifest(manifest));
  // Spelled out in full because launch() puts "--lang en" before its extra arguments, and the
  // first of two counts.
  const auto run = testing::runCommand("env QUILL_UPDATE_URL='" + server.base() +
                                       "' '" QUILL_LAUNCHER_EXE "' --headless --lang ru --no-launch --install-dir '" +
                                       root.path().string() + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("status [checking]: Проверяем обновления…\n"));
  // 734,000 bytes and the 10 of the script round to 0.7 MB, printed with the decimal comma that
  // Russian uses.
  EXPECT_THAT(run.output, HasSubstr("\n· manifest: version 0.3.90 build 90 protocol 2, 2 files, 0,7 МБ\n"));
  EXPECT_THAT(run.output,
              HasSubstr("\n· download failed: Contents/Resources/data.pak: собранный файл не совпал, части будут "
                        "скачаны заново\n"
                        "status [failed]: Загрузка прервалась. Нажмите «Повторить» — скачанное не пропадёт.\n"
                        "detail: Contents/Resources/data.pak: собранный файл не совпал, части будут скачаны заново\n"));
  EXPECT_THAT(run.output, HasSubstr("\nresult: FAILED\n"));
}

TEST_F(Headless, ServerDownWithoutAndWithAGame) {
  // Nothing is expected to listen on this loopback port, so the connection is refused at once.
  // With an empty root there is nothing to play, which makes the run a failure with status 1.
  auto run = launch("http://127.0.0.1:9/");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("status [failed]: Could not reach the update server. Check the internet and press "
                                    "Retry.\ndetail: "));
  EXPECT_THAT(run.output, HasSubstr("\nresult: FAILED\n"));

  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  ASSERT_EQ(launch(server.base()).status, 0);
  // The same refused connection, but now a build is installed: the run ends offline with status 0,
  // and the launch line names that build's application.
  run = launch("http://127.0.0.1:9/");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output,
              HasSubstr("status [offline]: No connection to the update server — playing without updating\n"));
  EXPECT_THAT(run.output,
              HasSubstr("result: OFFLINE (installed version, not updated)\nlaunch: skipped (--no-launch): " + app() +
                        "\n"));
}

TEST_F(Headless, StartsTheGameDetached) {
  const std::string marker = (root.path() / "started").string();
  // The published "game" is a script that writes a marker file, which proves that it really ran
  // and was not merely reported as started.
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho started > '" + marker + "'\n", false, true}});
  // The empty string drops the default --no-launch.
  const auto run = launch(server.base(), "");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output, HasSubstr("result: READY\nlaunch: started " + app() + "\n"));
  // The launcher does not wait for the game, so the marker may appear after it has exited. The
  // loop gives it up to 200 * 10 ms, which is two seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(readFile(marker), "started\n");
}

TEST_F(Headless, ReadyWithoutAnApplicationToStart) {
  // A build without Contents/MacOS installs like any other, so the update itself is ready. The
  // exit status is 1 all the same, since there is nothing to start, and --no-launch does not
  // change that.
  testing::publish(server, {{"data.txt", "no executable folder"}});
  const auto run = launch(server.base());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("result: READY\nresult: no installed app\n"));
}

TEST_F(Headless, JsonLinesForEveryEventTheSummaryAndTheResult) {
  const Manifest manifest = testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  auto launcher = start({"--json"});
  ASSERT_EQ(launcher->wait(), 0) << launcher->errors();
  const std::vector<std::string> lines = linesOf(launcher->output());
  // The last two lines are the summary and the result, and at least one event must come before
  // them. Stopping here also keeps the index size() - 2 below from wrapping around.
  ASSERT_GE(lines.size(), 3u) << launcher->output();

  simdjson::dom::parser parser;
  // The full set of keys an event may have. A new key in the launcher's output has to be added
  // here, or the check in the loop fails.
  const std::set<std::string_view> eventKeys = {"phase", "status", "detail",     "progress",       "versionLine",
                                                "log",   "bytes",  "totalBytes", "bytesPerSecond", "secondsLeft"};
  std::vector<std::string> phases, logs;
  std::vector<std::int64_t> counted;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    simdjson::dom::object event;
    ASSERT_EQ(parser.parse(lines[i]).get(event), simdjson::SUCCESS) << lines[i];
    for (const auto field : event) EXPECT_TRUE(eventKeys.contains(field.key)) << lines[i];
    // The view points into the parser's own buffer, which the next parse overwrites. That is why
    // phases and logs are copied into strings.
    std::string_view text;
    if (event["phase"].get(text) == simdjson::SUCCESS) phases.emplace_back(text);
    if (event["log"].get(text) == simdjson::SUCCESS) logs.emplace_back(text);
    std::int64_t bytes = 0, total = 0;
    if (event["bytes"].get(bytes) == simdjson::SUCCESS) {
      ASSERT_EQ(event["totalBytes"].get(total), simdjson::SUCCESS) << lines[i];
      // The script "#!/bin/sh" with its newline is 10 bytes long.
      EXPECT_EQ(total, 10);  // the one file's size
      counted.push_back(bytes);
    }
    // Read again because `text` may hold the log line by now.
    if (event["phase"].get(text) == simdjson::SUCCESS && text == "ready") {
      std::string_view status, version;
      double progress = 0;
      ASSERT_EQ(event["status"].get(status), simdjson::SUCCESS);
      EXPECT_EQ(status, "Ready to play");
      ASSERT_EQ(event["progress"].get(progress), simdjson::SUCCESS);
      EXPECT_EQ(progress, 1.0);
      ASSERT_EQ(event["versionLine"].get(version), simdjson::SUCCESS);
      EXPECT_EQ(version, "Test version 0.3.11 · build 11");
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"checking", "downloading", "installing", "ready"}));
  EXPECT_THAT(logs, ::testing::Contains(HasSubstr("manifest: version 0.3.11 build 11")));
  // Even a file this small gives two counts, none of it and all of it, and no count comes twice.
  EXPECT_EQ(counted, (std::vector<std::int64_t>{0, 10}));

  // Both objects live in the one parser, so every value of the summary has to be read before the
  // result line is parsed.
  simdjson::dom::object summary, result;
  ASSERT_EQ(parser.parse(lines[lines.size() - 2]).get(summary), simdjson::SUCCESS);
  double seconds = -1;
  std::int64_t received = 0, manifestBytes = 0;
  ASSERT_EQ(summary["seconds"].get(seconds), simdjson::SUCCESS);
  EXPECT_GE(seconds, 0.0);
  ASSERT_EQ(summary["received"].get(received), simdjson::SUCCESS);
  ASSERT_EQ(summary["manifestBytes"].get(manifestBytes), simdjson::SUCCESS);
  EXPECT_EQ(manifestBytes, static_cast<std::int64_t>(encodeManifest(manifest).size()));
  // What was received is the manifest and the one file, with nothing fetched twice.
  EXPECT_EQ(received, manifestBytes + manifest.files[0].s);

  ASSERT_EQ(parser.parse(lines.back()).get(result), simdjson::SUCCESS);
  std::string_view outcome, launch, path;
  std::int64_t exitStatus = -1;
  ASSERT_EQ(result["result"].get(outcome), simdjson::SUCCESS);
  EXPECT_EQ(outcome, "READY");
  ASSERT_EQ(result["exitStatus"].get(exitStatus), simdjson::SUCCESS);
  EXPECT_EQ(exitStatus, 0);
  ASSERT_EQ(result["launch"].get(launch), simdjson::SUCCESS);
  EXPECT_EQ(launch, "skipped");
  ASSERT_EQ(result["app"].get(path), simdjson::SUCCESS);
  EXPECT_EQ(path, app());
}

TEST_F(Headless, JoinedOptionValues) {
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  // The command is written out to use the "--option=value" form. launch() would put its own
  // separate values first, and those would win.
  const auto run = testing::runCommand("env QUILL_UPDATE_URL='" + server.base() +
                                       "' '" QUILL_LAUNCHER_EXE "' --headless --no-launch --lang=ru --install-dir='" +
                                       root.path().string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("status [checking]: Проверяем обновления…\n"));
  // The state file lies in the test's root only if the value after "--install-dir=" was taken
  // whole.
  EXPECT_TRUE(std::filesystem::exists(root / "installed.json"));
}

TEST_F(Headless, SaysWhoItIsAndKeepsALog) {
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  auto launcher = start({});
  ASSERT_EQ(launcher->wait(), 0) << launcher->output();
#ifdef _WIN32
  EXPECT_THAT(server.lastHeader("User-Agent"), ::testing::StartsWith("QuillmoorLauncher/1 (Windows "));
#else
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  // The machine name comes from uname at run time, so the check holds on any architecture: on
  // x86_64 the text ends in "(Linux x86_64)".
  EXPECT_EQ(server.lastHeader("User-Agent"), std::string("QuillmoorLauncher/1 (Linux ") + system.machine + ")");
#endif
#ifdef _WIN32
  // No variable moves it there: a test would read, and then break, the user's own log.
  GTEST_SKIP() << "the Windows launcher keeps its log in the user's known Local AppData folder";
#endif

  const std::string log = readFile(state / "Quillmoor/launcher.log");
  // Each log line starts with the date, a T, the time to the millisecond and a Z, then a number in
  // brackets and a space.
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[\d+\] )";
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + "launcher v1 · update " + server.base() + " · install ")));
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + "manifest: version 0.3.11 build 11 ")));
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + "installed 1 files · network ")));
  // Status lines are for the player; the log has the run's own lines only.
  EXPECT_THAT(log, Not(HasSubstr("Ready to play")));

  // A log that cannot be written does not fail the run.
  std::filesystem::remove_all(state / "Quillmoor");
  // With a plain file under the folder's name, no launcher.log can be created below it, whatever
  // the user's rights.
  testing::writeFile(state / "Quillmoor", std::string("a file where the folder should be"));
  launcher = start({});
  EXPECT_EQ(launcher->wait(), 0) << launcher->output();
  EXPECT_THAT(launcher->output(), HasSubstr("result: READY\n"));
}

TEST_F(Headless, AUnitThatClaimsGigabytesTakesNeitherMemoryNorDisk) {
  // The server claims an 8 GiB file and sends 256 MiB: every attempt streams to disk,
  // fails as damaged and leaves nothing behind.
  const std::string h(64, 'a');
  // 8589934592 is 8 * 1024^3. The digest is 64 times the same letter, which the bytes sent do not
  // hash to.
  server.put("manifest.json",
             R"({"version":"1","build":1,"app":"Quillmoor.app","files":[{"p":"big.pak","s":8589934592,"h":")" + h +
                 R"("}]})");
  // Made as it is sent: a body held here would count against the launcher too, which
  // starts as a copy of this process.
  server.always("files/" + h, testing::Answer::generatedBody(256 << 20));
  auto launcher = start({});
  EXPECT_EQ(launcher->wait(), 1) << launcher->output();
  EXPECT_THAT(launcher->output(), HasSubstr("detail: file arrived damaged\n"));
  std::uintmax_t staged = 0;
  // The iterator throws if the folder is missing, so this also expects the failed run to leave
  // `staging` in place. Only bytes in regular files count; empty folders may stay.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "staging")) {
    if (entry.is_regular_file()) staged += entry.file_size();
  }
  EXPECT_EQ(staged, 0u);
#ifdef _WIN32
  if (launcher->peakMemoryKiB() == 0) GTEST_SKIP() << "Wine 8 keeps no memory counters of a process that has ended";
#endif
  // 128 MiB is half of what is sent, so a launcher that held one whole body in memory would go
  // over it. The lower bound below catches a measurement that saw nothing.
  EXPECT_LT(launcher->peakMemoryKiB(), 128 * 1024);
  EXPECT_GT(launcher->peakMemoryKiB(), 1024) << "the launcher's memory was seen at all";
}

#ifndef _WIN32  // both trace the launcher's syncs and renames with a library given by LD_PRELOAD
TEST_F(Headless, AnUpdateSyncsDataAndFoldersBeforeTheStateNamesIt) {
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true},
                            {"Contents/Resources/a.txt", "alpha 11"},
                            {"Contents/Resources/deep/b.txt", "bravo 11"}});
  ASSERT_EQ(start({})->wait(), 0);
  // Three files change and one is added in a new folder, which makes four renames into the game.
  // The count of placed files at the end relies on that.
  testing::publish(server,
                   {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 12\n", false, true},
                    {"Contents/Resources/a.txt", "alpha 12"},
                    {"Contents/Resources/deep/b.txt", "bravo 12"},
                    {"Contents/Resources/new/c.txt", "charlie"}},
                   "Quillmoor.app", 12);
  const std::filesystem::path trace = state / "trace";
  const std::vector<std::string> arguments{QUILL_LAUNCHER_EXE, "--headless", "--no-launch", "--install-dir",
                                           root.path().string()};
  // Built directly because start() has no way to add to the environment. The ASAN option lets a
  // launcher built with AddressSanitizer start although another library is preloaded ahead of its
  // runtime.
  testing::ChildProcess launcher(arguments,
                                 {"QUILL_UPDATE_URL=" + server.base(), "XDG_STATE_HOME=" + state.path().string(),
                                  "LD_PRELOAD=" QUILL_SYNC_TRACE_LIBRARY, "QUILL_SYNC_TRACE=" + trace.string(),
                                  "ASAN_OPTIONS=verify_asan_link_order=0"});
  ASSERT_EQ(launcher.wait(), 0) << launcher.output();
  // The trace has one line for each call, in order: "fsync <path>", "syncfs <path>" or "rename
  // <from> -> <to>". A line's index therefore serves as its time in all the checks below.
  const std::vector<std::string> lines = linesOf(readFile(trace));

  const std::string rootText = root.path().string();
  const std::string game = rootText + "/game/Quillmoor.app/";
  // Gives the number of lines when the line is absent, so an index below that number means it was
  // found.
  const auto position = [&](const std::string& line) {
    return static_cast<std::ptrdiff_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  };
  // The state is written under a temporary name that starts with "installed.json." and then
  // renamed into place. That rename is the moment from which the root claims to hold build 12.
  const std::ptrdiff_t stateRename = [&] {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with("rename " + rootText + "/installed.json.") &&
          lines[i].ends_with(" -> " + rootText + "/installed.json")) {
        return static_cast<std::ptrdiff_t>(i);
      }
    }
    return static_cast<std::ptrdiff_t>(-1);
  }();
  ASSERT_GE(stateRename, 0) << ::testing::PrintToString(lines);
  // The first rename onto staging/install.json, which notes the build being installed. -1 means
  // that there was none.
  const std::ptrdiff_t journal = [&] {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].ends_with(" -> " + rootText + "/staging/install.json")) return static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(-1);
  }();
  ASSERT_GE(journal, 0);

  int placed = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t arrow = line.find(" -> ");
    // The game's path is searched from the arrow on, so only renames into the game count and those
    // that move a file out of it are passed over.
    if (!line.starts_with("rename ") || arrow == std::string::npos || line.find(game, arrow) == std::string::npos)
      continue;
    ++placed;
    // "rename " has 7 characters and " -> " has 4.
    const std::string from = line.substr(7, arrow - 7);
    const std::string to = line.substr(arrow + 4);
    const std::string folder = to.substr(0, to.rfind('/'));
    SCOPED_TRACE(to);
    // A sync of the file itself, or of the root's whole file system, within a span.
    const auto syncedWithin = [&](std::ptrdiff_t after, std::ptrdiff_t before, const std::string& path) {
      // Both ends are left out: a sync counts only after line `after` and before line `before`.
      for (std::ptrdiff_t k = after + 1; k < before; ++k) {
        const std::string& seen = lines[static_cast<std::size_t>(k)];
        // A syncfs of the root writes out everything on that file system, so it stands for a sync
        // of any single path there.
        if (seen == "fsync " + path || seen == "syncfs " + rootText) return true;
      }
      return false;
    };
    // The bytes were synced after they took their staged (or temporary) name, before
    // the rename...
    const std::ptrdiff_t written = [&] {
      for (std::size_t k = 0; k < i; ++k) {
        if (lines[k].ends_with(" -> " + from)) return static_cast<std::ptrdiff_t>(k);
      }
      return static_cast<std::ptrdiff_t>(-1);
    }();
    EXPECT_TRUE(syncedWithin(written, static_cast<std::ptrdiff_t>(i), from));
    // ...the build was noted before the game changed...
    EXPECT_LT(journal, static_cast<std::ptrdiff_t>(i));
    // ...and the folder synced after the rename, before the state names the build.
    EXPECT_TRUE(syncedWithin(static_cast<std::ptrdiff_t>(i), stateRename, folder));
  }
  // Without this count, a trace in which no rename matched would pass with nothing checked.
  EXPECT_EQ(placed, 4);
  // The state is synced itself, and its folder after its rename.
  EXPECT_LT(position("fsync " + rootText), static_cast<std::ptrdiff_t>(lines.size()));
  EXPECT_GT(std::find(lines.begin() + stateRename, lines.end(), "fsync " + rootText) - lines.begin(), stateRename);
}

// Every regular file below a folder, by relative path, with its bytes; anything else
// (a link, a FIFO) is listed with a mark so that it cannot pass for a file.
std::map<std::string, std::string> treeOf(const std::filesystem::path& top) {
  std::map<std::string, std::string> tree;
  // A missing folder gives an empty tree, so the comparison fails with a readable difference and
  // no exception is thrown.
  if (!std::filesystem::exists(top)) return tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    const std::string relative = std::filesystem::relative(entry.path(), top).string();
    // is_regular_file follows links, so a link to a file would pass as that file if is_symlink
    // were not asked as well.
    if (entry.is_symlink() || (!entry.is_regular_file() && !entry.is_directory())) tree[relative] = "<not a file>";
    if (entry.is_regular_file() && !entry.is_symlink()) tree[relative] = readFile(entry.path());
  }
  return tree;
}

// The tree a build should leave, in the same form as the one read from disk, so the two compare
// with ==. Paths are relative to the application folder, and the flags of a file are not compared.
std::map<std::string, std::string> treeOf(const std::vector<testing::SourceFile>& build) {
  std::map<std::string, std::string> tree;
  for (const auto& file : build) tree[file.p] = file.content;
  return tree;
}

// Killed right after each sync or rename an update makes, then started again: whatever
// the moment, the state never names a build the game does not hold, and the next run
// leaves exactly the new build.
TEST_F(Headless, AnUpdateKilledAfterAnyStepIsCompletedByTheNextRun) {
  const std::vector<testing::SourceFile> build11{{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true},
                                                 {"Contents/Resources/a.txt", "alpha 11"},
                                                 {"Contents/Resources/deep/b.txt", "bravo"},
                                                 {"Contents/Resources/gone.txt", "removed in 12"}};
  // Build 12 changes, adds (two paths with the same bytes among them) and removes files.
  const std::vector<testing::SourceFile> build12{{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 12\n", false, true},
                                                 {"Contents/Resources/a.txt", "alpha 12"},
                                                 {"Contents/Resources/deep/b.txt", "bravo"},
                                                 {"Contents/Resources/new/c.txt", "charlie"},
                                                 {"Contents/Resources/twin/one.txt", "twins"},
                                                 {"Contents/Resources/twin/two.txt", "twins"}};
  testing::publish(server, build11);
  ASSERT_EQ(start({})->wait(), 0);
  testing::TempDir before;
  // A copy of the finished build 11 is kept outside the root, so each round can start from it
  // without installing it again.
  std::filesystem::copy(root.path(), before.path(), std::filesystem::copy_options::recursive);
  testing::publish(server, build12, "Quillmoor.app", 12);

  const std::vector<std::string> arguments{QUILL_LAUNCHER_EXE, "--headless", "--no-launch", "--install-dir",
                                           root.path().string()};
  // Runs the launcher to its end with the tracing library loaded and returns its exit status. What
  // it does beyond a plain run is set by `extraEnvironment`: a file to trace into, a step to be
  // killed after, or nothing.
  const auto run = [&](const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> environment{"QUILL_UPDATE_URL=" + server.base(), "XDG_STATE_HOME=" + state.path().string(),
                                         "LD_PRELOAD=" QUILL_SYNC_TRACE_LIBRARY,
                                         "ASAN_OPTIONS=verify_asan_link_order=0"};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    testing::ChildProcess launcher(arguments, environment);
    return launcher.wait();
  };
  const auto restoreBuild11 = [&] {
    // Only the contents are removed. The root folder itself belongs to the TempDir and stays.
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
      std::filesystem::remove_all(entry.path());
    std::filesystem::copy(before.path(), root.path(), std::filesystem::copy_options::recursive);
  };
  const std::filesystem::path trace = state / "trace";
  // An undisturbed update that only counts the steps: the trace has a line for each one. It leaves
  // build 12 in the root, so every round below first restores build 11.
  ASSERT_EQ(run({"QUILL_SYNC_TRACE=" + trace.string()}), 0);
  const std::size_t steps = linesOf(readFile(trace)).size();
  // Guards against a trace that is almost empty, with which the loop would try hardly any moments.
  ASSERT_GT(steps, 10u);

  const std::filesystem::path game = root.path() / "game/Quillmoor.app";
  for (std::size_t step = 1; step <= steps; ++step) {
    SCOPED_TRACE("killed after step " + std::to_string(step) + " of " + std::to_string(steps));
    restoreBuild11();
    // 137 is 128 + 9, the usual status for a process ended by SIGKILL. Asserting it proves that
    // the step was reached, so an update has to take the same number of steps in each round.
    ASSERT_EQ(run({"QUILL_CRASH_AFTER=" + std::to_string(step)}), 137);
    // The state has to decode at every moment, which holds because it is replaced whole by a
    // rename and not written in place.
    const InstalledState recorded = decodeInstalledState(readFile(root.path() / "installed.json"));
    // Once the state names build 12, the game has to match it file for file. While it still names
    // build 11, the files may be a mixture of both builds, so only the number is checked.
    if (recorded.manifest.build == 12) {
      EXPECT_EQ(treeOf(game), treeOf(build12)) << "the state names build 12";
    } else {
      EXPECT_EQ(recorded.manifest.build, 11);
    }
    // The run after the kill gets no extra variable and has to finish what was left: new files in
    // place, gone.txt removed, the state at 12 and `staging` cleared away.
    ASSERT_EQ(run({}), 0);
    EXPECT_EQ(treeOf(game), treeOf(build12));
    EXPECT_EQ(decodeInstalledState(readFile(root.path() / "installed.json")).manifest.build, 12);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "staging"));
  }
}
#endif

TEST_F(Headless, VerifyFindsAFileChangedWithItsSizeAndTimeKeptAndRepairsIt) {
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true},
                            {"Contents/Resources/a.txt", "alpha 11"},
                            {"Contents/Resources/b.txt", "bravo 11"}});
  ASSERT_EQ(start({})->wait(), 0);
  // A bit rot: the same size, the same time, other bytes.
  const std::filesystem::path damaged = std::filesystem::path(app()) / "Contents/Resources/a.txt";
#ifdef _WIN32
  const std::int64_t modified = testing::modifiedTicks(damaged);
  // "alpha 1X" is as long as "alpha 11". The write changes the file's time, so the old one has to
  // be put back afterwards.
  testing::writeFile(damaged, std::string("alpha 1X"));
  testing::setModifiedTicks(damaged, modified);
#else
  const auto modified = std::filesystem::last_write_time(damaged);
  testing::writeFile(damaged, std::string("alpha 1X"));
  std::filesystem::last_write_time(damaged, modified);
#endif

  // The stamps cannot tell...
  auto plain = start({});
  ASSERT_EQ(plain->wait(), 0);
  // "re-hashed 0" shows that the size and the time alone settled it, which is why the changed file
  // passes as up to date.
  EXPECT_THAT(plain->output(), HasSubstr("· check: 3 files up to date, 0 to fetch (re-hashed 0)\n"));
  EXPECT_EQ(readFile(damaged), "alpha 1X");
  // ...hashing every file can.
  auto verified = start({"--verify"});
  ASSERT_EQ(verified->wait(), 0) << verified->output();
  // All three files are read, but only the one that differs is fetched again.
  EXPECT_THAT(verified->output(), HasSubstr("· verify: 3 files checked, 1 to repair\n"));
  EXPECT_THAT(verified->output(), HasSubstr("· verify: repaired 1 files\n"));
  EXPECT_EQ(readFile(damaged), "alpha 11");
  EXPECT_EQ(readFile(std::filesystem::path(app()) / "Contents/Resources/b.txt"), "bravo 11");
}

TEST_F(Headless, ALimitRateKeepsTheWholeDownloadUnderIt) {
  // Four files of 768 KiB fetched four at a time under 1 MiB/s: at least three seconds.
  std::vector<testing::SourceFile> files{{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}};
  for (int i = 0; i < 4; ++i) {
    files.push_back({"Contents/Resources/p" + std::to_string(i), testing::randomText(768 << 10, 60 + i)});
  }
  testing::publish(server, files);
  const auto started = std::chrono::steady_clock::now();
  auto limited = start({"--limit-rate", "1M"});
  ASSERT_EQ(limited->wait(), 0) << limited->output();
  // 4 * 768 KiB is 3 MiB, three seconds at 1 MiB/s. The bound is 200 ms lower because the limit
  // lets a first burst through. If each of the four downloads had the limit to itself, all would
  // be done in about 0.75 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2800));

  // A word, a zero, a unit that is not taken and a negative number. "-5K" also shows that a value
  // starting with a dash is read as the value and not as another option.
  for (const char* bad : {"fast", "0", "2G", "-5K"}) {
    auto refused = start({"--limit-rate", bad});
    EXPECT_EQ(refused->wait(), 2) << bad;
    EXPECT_THAT(refused->errors(),
                HasSubstr(std::string("--limit-rate takes bytes per second, such as 500K or 2M, not \"") + bad + "\""));
  }
}

TEST_F(Headless, KeepPreviousTakesASizeAndZeroKeepsNothing) {
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true}});
  ASSERT_EQ(start({"--no-launch"})->wait(), 0);
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 12\n", false, true}}, "Quillmoor.app", 12);
  // No number, a sign, an unknown unit, a fraction and an empty value are all refused with status
  // 2.
  for (const char* bad : {"much", "-1", "5T", "1.5G", ""}) {
    auto refused = start({"--no-launch", "--keep-previous", bad});
    EXPECT_EQ(refused->wait(), 2) << bad;
    EXPECT_THAT(refused->errors(), HasSubstr(std::string("--keep-previous takes a size in bytes, such as 500M or 2G "
                                                         "(0 keeps nothing), not \"") +
                                             bad + "\""));
  }
  // A refused command line ends the run before it touches the root, so build 11 is still installed
  // when the run below replaces it.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "previous"));
  // This run does replace build 11 with build 12, so there was something to keep; a size of 0
  // still leaves no `previous` folder.
  ASSERT_EQ(start({"--no-launch", "--keep-previous", "0"})->wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "previous"));
}

#ifndef _WIN32  // signals are POSIX's; a Windows console's Ctrl+C is the interrupt watcher's own
TEST_F(Headless, InterruptedRunsSayHowTheyEnded) {
  // The manifest stalls, so the launcher is still busy when the signal arrives.
  server.always("manifest.json", {testing::Answer::Kind::stall});
  struct Case {
    int signal;
    int status;
  };
  // The status is 128 plus the signal's number: 2 for SIGINT gives 130, 15 for SIGTERM gives 143.
  for (const Case testCase : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    auto launcher = start({});
    // Waits until the run has begun its check, so that the signal does not hit a process that is
    // only starting.
    ASSERT_TRUE(launcher->waitForOutput("status [checking]")) << launcher->output();
    launcher->signal(testCase.signal);
    EXPECT_EQ(launcher->wait(), testCase.status);
    const std::string output = launcher->output();
    EXPECT_THAT(output, HasSubstr("· interrupted\n"));
    // The pattern ends at the end of the output, so nothing may follow the result line. Both byte
    // counts are 0 because the manifest did not arrive.
    EXPECT_TRUE(std::regex_search(
        output, std::regex(R"(\n· time [0-9]+\.[0-9] s · network bytes 0 \(manifest 0\)\nresult: INTERRUPTED\n$)")))
        << output;
    EXPECT_THAT(output, Not(HasSubstr("launch:")));
  }
}
#endif

// Everything under the root, for a run that must change nothing.
std::map<std::string, std::string> everythingUnder(const std::filesystem::path& top) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    tree[std::filesystem::relative(entry.path(), top).string()] =
        entry.is_regular_file() && !entry.is_symlink() ? readFile(entry.path()) : "<not a file>";
  }
  return tree;
}

#ifndef _WIN32  // signals are POSIX's; a Windows console's Ctrl+C is the interrupt watcher's own
TEST_F(Headless, ASecondRunOnAHeldRootSaysForWhomItWaitsAndAnInterruptEndsTheWait) {
  server.always("manifest.json", {testing::Answer::Kind::stall});
  // The first run hangs on the stalled manifest and so holds the root for the whole test.
  auto first = start({});
  ASSERT_TRUE(first->waitForOutput("status [checking]")) << first->output();
  // The waiting run has to name the process that holds the root, which here is the first launcher.
  const std::string waiting = "· waiting for another launcher run on this install root (process " +
                              std::to_string(first->pid()) + ")\n";
  struct Case {
    int signal;
    int status;
  };
  for (const Case item : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(item.signal);
    // Taken while the first run holds the root, so the comparison below also covers the lock file:
    // a run that only waits may not write to it.
    const auto before = everythingUnder(root.path());
    auto second = start({});
    ASSERT_TRUE(second->waitForOutput(waiting, std::chrono::seconds(1))) << second->output();
    second->signal(item.signal);
    EXPECT_EQ(second->wait(), item.status);
    // The complete transcript. No "checking" line appears, because the run waits for the root
    // before it turns to the server.
    EXPECT_EQ(masked(second->output()), waiting +
                                            "· interrupted\n"
                                            "· time T s · network bytes 0 (manifest 0)\n"
                                            "result: INTERRUPTED\n");
    EXPECT_EQ(second->errors(), "");
    EXPECT_EQ(everythingUnder(root.path()), before);
  }
  EXPECT_EQ(server.requests("manifest.json"), 1) << "only the first run asked";
}
#endif

TEST_F(Headless, ARunWaitingForTheRootGoesOnOnceItIsFree) {
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
#ifdef _WIN32
  // This test takes the lock itself, so the launcher has to name the test's own process.
  const std::string us = std::to_string(::GetCurrentProcessId());
#else
  const std::string us = std::to_string(::getpid());
#endif
  const UniqueFd folder = openFolder(root.path());
  struct Case {
    std::vector<std::string> extra;
    std::string whileWaiting;  // all it prints until the root is free
  };
  const std::vector<Case> cases{
      {{}, "· waiting for another launcher run on this install root (process " + us + ")\n"},
      // The window's words for it, in the player's language, ride in a detail.
      {{"--json", "--lang", "ru"},
       "{\"log\":\"waiting for another launcher run on this install root (process " + us +
           ")\"}\n{\"detail\":\"Ждём, пока закончит другой запуск лаунчера в этой папке установки (процесс " + us +
           ")…\"}\n"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.whileWaiting);
    // Built inside an optional so that reset() can let go of the root in the middle of the round
    // while the waiter is running.
    std::optional<InstallLock> held(std::in_place, folder.get(), ".lock", (root / ".lock").string());
    auto waiter = start(item.extra);
    ASSERT_TRUE(waiter->waitForOutput(item.whileWaiting, std::chrono::seconds(1))) << waiter->output();
    // Another 300 ms pass to show that the message is printed once and that nothing else happens
    // while the root is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waiter->output(), item.whileWaiting);
    held.reset();
    EXPECT_EQ(waiter->wait(), 0) << waiter->output();
    EXPECT_THAT(waiter->output(), ::testing::StartsWith(item.whileWaiting));
    // Only the word is looked for, because one case ends in plain text and the other in JSON.
    EXPECT_THAT(waiter->output(), HasSubstr("READY"));
  }
#ifndef _WIN32  // the Windows launcher keeps its log in the user's Local AppData, which no variable moves
  // The log has the message in English even for the run with --lang ru; only the detail shown to
  // the player is translated.
  EXPECT_THAT(
      linesOf(readFile(state / "Quillmoor/launcher.log")),
      ::testing::Contains(HasSubstr("] waiting for another launcher run on this install root (process " + us + ")")));
#endif
}

#ifndef _WIN32  // a terminal here is a pseudo-terminal; a Windows console is no file to hand a child
TEST_F(Headless, StandardErrorOnATerminalLeavesTheTranscriptAsItIs) {
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true}});
  auto piped = start({});
  ASSERT_EQ(piped->wait(), 0);
  // The root is emptied but kept, so the second run is a first install too and its transcript can
  // equal the first one's.
  std::filesystem::remove_all(root.path());
  std::filesystem::create_directories(root.path());

  testing::PseudoTerminal terminal;
  auto watched = start({}, {.err = terminal.terminal()});
  // The test gives up its own hold on the terminal's side. After that only the launcher has it
  // open, so whenClosed() can see the end once the launcher exits.
  terminal.closeTerminal();
  ASSERT_EQ(watched->wait(), 0);
  EXPECT_EQ(masked(watched->output()), masked(piped->output()));
  const std::string shown = terminal.whenClosed();
  // Each drawing starts with a carriage return and the sequence that clears to the end of the
  // line. The 18 bytes of this build show as 0.0 MB of 0.0 MB.
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(^\r\x1b\[K\d+% · 0\.0 MB of 0\.0 MB)"))) << shown;
  EXPECT_THAT(shown, EndsWith("\r\033[K")) << "erased at the end";
}

TEST_F(Headless, StandardErrorOnATerminalShowsTheDownloadLiveAndNothingOfItReachesTheTranscript) {
  // 1 MiB at 256 KiB/s: four seconds, long enough for the speed and the time left.
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true},
                            {"Contents/Resources/a.bin", testing::randomText(1 << 20, 8)}});
  testing::PseudoTerminal terminal;
  const auto started = std::chrono::steady_clock::now();
  auto launcher = start({"--limit-rate", "256K"}, {.err = terminal.terminal()});
  terminal.closeTerminal();
  ASSERT_EQ(launcher->wait(), 0) << launcher->output();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string shown = terminal.whenClosed();

  // The groups are the percentage, the megabytes so far, the speed and the time left. The last two
  // are optional because a drawing made before the speed can be measured lacks them.
  const std::regex drawn(R"(\r\x1b\[K(\d+)% · (\d+\.\d) MB of 1\.0 MB( · \d+\.\d MB/s)?( · \d+:\d\d left)?)");
  int draws = 0;
  bool rate = false, left = false;
  std::int64_t lastPercent = -1;
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), drawn); it != std::sregex_iterator(); ++it) {
    ++draws;
    const std::int64_t percent = std::stoll((*it)[1]);
    EXPECT_GE(percent, lastPercent);
    lastPercent = percent;
    rate = rate || (*it)[3].matched;
    left = left || (*it)[4].matched;
  }
  EXPECT_GE(draws, 3) << shown;
  // Ten a second, and one more for the first drawing: a run of four seconds may draw at most 41
  // times.
  EXPECT_LE(draws, 10 * seconds + 1) << "at most ten a second";
  EXPECT_TRUE(rate) << shown;
  EXPECT_TRUE(left) << shown;
  // Nothing but the line and its erasing: the transcript went to standard output.
  EXPECT_EQ(std::regex_replace(std::regex_replace(shown, drawn, ""), std::regex("\r\x1b\\[K"), ""), "");
  // Neither a carriage return nor an escape character may get into standard output.
  EXPECT_EQ(launcher->output().find_first_of("\r\x1b"), std::string::npos);
  EXPECT_THAT(launcher->output(), HasSubstr("result: READY\n"));
}
#endif

TEST_F(Headless, AFailedOrOfflineRunRepeatsItsReasonOnStandardErrorUnlessTheTranscriptIsThere) {
  const std::string down = "http://127.0.0.1:9/";
  // Apart from standard output: the reason once more, on one line.
  auto failed = start({}, {}, down);
  EXPECT_EQ(failed->wait(), 1);
  // regex_match covers the whole of standard error, so it must hold this one line only. The
  // parentheses enclose the detail that the transcript prints on a line of its own.
  EXPECT_TRUE(std::regex_match(failed->errors(), std::regex("Could not reach the update server\\. Check the internet "
                                                            "and press Retry\\. \\(.+\\)\n")))
      << failed->errors();
  // Both in one pipe ("2>&1"): the transcript alone, as it always was.
  auto together = start({}, {.errorsToOutput = true}, down);
  EXPECT_EQ(together->wait(), 1);
  EXPECT_EQ(masked(together->output()), masked(failed->output()));

  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  auto ready = start({});
  ASSERT_EQ(ready->wait(), 0);
  EXPECT_EQ(ready->errors(), "") << "a run that ends ready says nothing there";
  // A build is installed by now, so the same dead address gives an offline run. Its reason is the
  // status alone, without a detail in parentheses.
  auto offline = start({}, {}, down);
  EXPECT_EQ(offline->wait(), 0);
  EXPECT_EQ(offline->errors(), "No connection to the update server — playing without updating\n");
#ifndef _WIN32  // signals are POSIX's
  auto interrupted = start({}, {}, "http://127.0.0.1:9/");
  interrupted->signal(SIGINT);
  interrupted->wait();
  EXPECT_EQ(interrupted->errors(), "") << "an interrupted run ends as it always did";
#endif
}

// A game whose files a verify can damage: twelve small ones and the executable.
std::vector<testing::SourceFile> twelveFiles() {
  std::vector<testing::SourceFile> files{{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}};
  for (int i = 0; i < 12; ++i) {
    char name[64];
    // Two digits keep the names in number order when sorted as text: f02 comes before f10. The
    // order of the damaged files named in a later test depends on that.
    std::snprintf(name, sizeof name, "Contents/Resources/f%02d.txt", i);
    files.push_back({name, "file " + std::to_string(i)});
  }
  return files;
}

// Other bytes under the same size and time, which the stamps cannot tell.
void rot(const std::filesystem::path& file) {
#ifdef _WIN32
  const std::int64_t written = testing::modifiedTicks(file);
  std::string bytes = readFile(file);
  // Flips the lowest bit of the first byte, so 'f' becomes 'g' and the length stays. The file must
  // not be empty.
  bytes[0] ^= 1;
  testing::writeFile(file, bytes);
  testing::setModifiedTicks(file, written);
#else
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string bytes = readFile(file);
  bytes[0] ^= 1;
  testing::writeFile(file, bytes);
  // utimensat takes the access time first and the modification time second. Both go back with
  // their nanoseconds, so the stamps equal the recorded ones exactly.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
#endif
}

TEST_F(Headless, VerifyWithoutTheServerFindsAnIntactGameAndSaysSo) {
  testing::publish(server, twelveFiles());
  ASSERT_EQ(start({})->wait(), 0);
  const std::string down = "http://127.0.0.1:9/";
  // An offline run without --verify provides the transcript that the verified one is compared
  // with.
  auto plain = start({}, {}, down);
  ASSERT_EQ(plain->wait(), 0);
  auto verified = start({"--verify"}, {}, down);
  // Twelve small files and the executable make 13.
  ASSERT_EQ(verified->wait(), 0) << verified->output();
  // The offline transcript as ever, with the verify's line before its status.
  const std::string line = "· verify: 13 files checked, all intact\n";
  std::string output = masked(verified->output());
  const std::size_t at = output.find(line);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_THAT(output.substr(at + line.size()), ::testing::StartsWith("status [offline]: No connection to the update "
                                                                     "server — playing without updating\n"));
  // With its one extra line cut out, the verified transcript must equal the plain one, so --verify
  // changes nothing else when the game is intact.
  EXPECT_EQ(output.erase(at, line.size()), masked(plain->output()));
}

TEST_F(Headless, VerifyWithoutTheServerNamesTheDamageChangesNothingAndFails) {
  testing::publish(server, twelveFiles());
  ASSERT_EQ(start({})->wait(), 0);
  const std::filesystem::path resources = std::filesystem::path(app()) / "Contents/Resources";
  // Three kinds of damage: f00 to f09 have other bytes under the same stamps, f10 is missing and
  // f11 has another length. Together they are the 12 files reported below.
  for (int i = 0; i < 10; ++i) rot(resources / ("f0" + std::to_string(i) + ".txt"));
  std::filesystem::remove(resources / "f10.txt");
  testing::writeFile(resources / "f11.txt", std::string("longer than it was"));
  // Each run names itself in the lock; nothing else may change.
  const auto withoutLock = [&] {
    auto tree = everythingUnder(root.path());
    tree.erase(".lock");
    return tree;
  };
  const auto before = withoutLock();

  // Only the first ten damaged files are named, in order of their paths. The ellipsis stands for
  // f10 and f11.
  const std::string names =
      "Contents/Resources/f00.txt, Contents/Resources/f01.txt, Contents/Resources/f02.txt, "
      "Contents/Resources/f03.txt, Contents/Resources/f04.txt, Contents/Resources/f05.txt, "
      "Contents/Resources/f06.txt, Contents/Resources/f07.txt, Contents/Resources/f08.txt, "
      "Contents/Resources/f09.txt, …";
  auto verified = start({"--verify"}, {}, "http://127.0.0.1:9/");
  EXPECT_EQ(verified->wait(), 1);
  EXPECT_THAT(verified->output(),
              HasSubstr("\n· verify: 13 files checked, 12 damaged (" + names +
                        ")\n"
                        "status [failed]: 12 game files are damaged and cannot be repaired without the update server. "
                        "Check the internet and press Retry.\n"
                        "detail: " +
                        names + "\n· time "));
  EXPECT_THAT(verified->output(), EndsWith("result: FAILED\n"));
  // The damage has to be exactly as before: the failed verify may not delete bad files, stage
  // anything or rewrite the state.
  EXPECT_EQ(withoutLock(), before) << "nothing is repaired or recorded without the server";

  auto russian = start({"--verify", "--lang", "ru"}, {}, "http://127.0.0.1:9/");
  EXPECT_EQ(russian->wait(), 1);
  EXPECT_THAT(russian->output(),
              HasSubstr("status [failed]: Повреждено файлов игры: 12. Без сервера обновлений их не восстановить — "
                        "проверьте интернет и нажмите «Повторить».\n"));

  // With the server back, the same verify repairs them all.
  auto repaired = start({"--verify"});
  EXPECT_EQ(repaired->wait(), 0) << repaired->output();
  EXPECT_THAT(repaired->output(), HasSubstr("· verify: repaired 12 files\n"));
  // f10.txt had been removed, so its text shows that a repair also brings back missing files.
  EXPECT_EQ(readFile(resources / "f10.txt"), "file 10");
}

TEST_F(Headless, AVerifyShowsHowFarItHasReadInJsonAndOnATerminal) {
  // A chunked file, read beside the others.
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true},
                            {"Contents/Resources/data.pak", testing::randomText(9 << 20, 4), true}});
  ASSERT_EQ(start({})->wait(), 0);
  // 9437184 bytes for the pack and 10 for the script: the progress has to count the bytes of both
  // files.
  const std::int64_t total = (9 << 20) + 10;
#ifdef _WIN32  // a Windows console is no file to hand a child: the JSON alone
  auto verified = start({"--verify", "--json"}, {}, "http://127.0.0.1:9/");
#else
  testing::PseudoTerminal terminal;
  // JSON goes to standard output while the live line goes to the terminal on standard error, so
  // one run shows both.
  auto verified = start({"--verify", "--json"}, {.err = terminal.terminal()}, "http://127.0.0.1:9/");
  terminal.closeTerminal();
#endif
  ASSERT_EQ(verified->wait(), 0);
  simdjson::dom::parser parser;
  std::vector<std::int64_t> read;
  for (const std::string& line : linesOf(verified->output())) {
    simdjson::dom::object event;
    ASSERT_EQ(parser.parse(line).get(event), simdjson::SUCCESS) << line;
    std::int64_t bytes = 0, totalBytes = 0;
    // Events that carry no count, such as statuses and log lines, are passed over.
    if (event["bytes"].get(bytes) != simdjson::SUCCESS) continue;
    ASSERT_EQ(event["totalBytes"].get(totalBytes), simdjson::SUCCESS);
    EXPECT_EQ(totalBytes, total);
    std::string_view detail;
    ASSERT_EQ(event["detail"].get(detail), simdjson::SUCCESS);
    EXPECT_THAT(std::string(detail), ::testing::StartsWith("Checking files: "));
    read.push_back(bytes);
  }
  ASSERT_GE(read.size(), 2u) << verified->output();
  // The first count is 0 and the last is the total, and none in between is lower than the one
  // before, even though files are read side by side.
  EXPECT_EQ(read.front(), 0);
  EXPECT_EQ(read.back(), total);
  EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
  EXPECT_THAT(verified->output(), HasSubstr("{\"detail\":\"2 files checked, all intact.\"}\n"));
#ifndef _WIN32
  // The terminal shows the verify in the same form as a download, starting at 0%. The total reads
  // 9.0 MB because a MB is 1024 * 1024 bytes here too.
  EXPECT_THAT(terminal.whenClosed(), HasSubstr("\r\033[K0% · 0.0 MB of 9.0 MB"));
#endif
}

}  // namespace
}  // namespace quill
