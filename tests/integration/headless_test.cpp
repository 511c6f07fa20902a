// The real executable in terminal mode against the test server.
#include <gmock/gmock.h>

#include <regex>
#include <thread>

#include "platform/file_io.h"
#include "support/process.h"
#include "support/published_build.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

class Headless : public ::testing::Test {
 protected:
  testing::ProcessRun launch(const std::string& base, const std::string& extra = "--no-launch") {
    return testing::runCommand("env QUILL_UPDATE_URL='" + base + "' '" QUILL_LAUNCHER_EXE "' --headless --lang en " +
                               "--install-dir '" + root.path().string() + "' " + extra);
  }
  // The elapsed time is the one part of a transcript that changes from run to run.
  static std::string masked(const std::string& transcript) {
    return std::regex_replace(transcript, std::regex(R"(· time [0-9]+\.[0-9] s)"), "· time T s");
  }

  testing::TempDir root;
  testing::TestServer server;
  std::string app() const { return (root.path() / "game" / "Quillmoor.app").string(); }
};

TEST_F(Headless, FirstInstallTranscript) {
  // One file, so that the order in which downloads finish cannot change the transcript.
  const Manifest manifest = testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true}});
  const auto run = launch(server.base());
  EXPECT_EQ(run.status, 0);
  const std::int64_t files = manifest.files[0].s;
  const std::string sizes = std::to_string(files);
  const auto manifestSize = static_cast<std::int64_t>(encodeManifest(manifest).size());
  const std::string network = std::to_string(files + manifestSize) + " bytes (manifest " + std::to_string(manifestSize) + ")";
  EXPECT_EQ(masked(run.output),
            "status [checking]: Checking for updates…\n"
            "· launcher v1 · update " + server.base() + " · install " + root.path().string() + "\n"
            "· manifest: version 0.3.11 build 11 protocol 2, 1 files, 0.0 MB\n"
            "· check: 0 files up to date, 1 to fetch (re-hashed 0)\n"
            "status [downloading]: Downloading the game…\n"
            "· plan: 1 files to update; 1 downloads, " + sizes + " bytes; reused from installed files 0 bytes; already staged 0 bytes\n"
            "· progress 0% (0 of " + sizes + " bytes)\n"
            "· progress 100% (" + sizes + " of " + sizes + " bytes)\n"
            "status [installing]: Installing…\n"
            "status [ready]: Ready to play\n"
            "· installed 1 files · network " + network + "\n"
            "· time T s · network bytes " + std::to_string(files + manifestSize) + " (manifest " + std::to_string(manifestSize) + ")\n"
            "result: READY\n"
            "launch: skipped (--no-launch): " + app() + "\n");
}

TEST_F(Headless, ServerDownWithoutAndWithAGame) {
  auto run = launch("http://127.0.0.1:9/");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("status [failed]: Could not reach the update server. Check the internet and press Retry.\ndetail: "));
  EXPECT_THAT(run.output, HasSubstr("\nresult: FAILED\n"));

  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  ASSERT_EQ(launch(server.base()).status, 0);
  run = launch("http://127.0.0.1:9/");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output, HasSubstr("status [offline]: No connection to the update server — playing without updating\n"));
  EXPECT_THAT(run.output, HasSubstr("result: OFFLINE (installed version, not updated)\nlaunch: skipped (--no-launch): " +
                                    app() + "\n"));
}

TEST_F(Headless, StartsTheGameDetached) {
  const std::string marker = (root.path() / "started").string();
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho started > '" + marker + "'\n", false, true}});
  const auto run = launch(server.base(), "");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output, HasSubstr("result: READY\nlaunch: started " + app() + "\n"));
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(readFile(marker), "started\n");
}

TEST_F(Headless, ReadyWithoutAnApplicationToStart) {
  testing::publish(server, {{"data.txt", "no executable folder"}});
  const auto run = launch(server.base());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("result: READY\nresult: no installed app\n"));
}

}  // namespace
}  // namespace quill
