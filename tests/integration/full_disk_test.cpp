// A disk that fills up or refuses writes: the run fails and says so, retries nothing
// and leaves the game as it was.
#include <gmock/gmock.h>

#include <fcntl.h>

#include <cstdio>
#include <thread>

#include "engine/run/update_run.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "support/engine_fixture.h"
#include "support/english_texts.h"
#include "support/extended_store.h"
#include "support/published_build.h"
#include "support/root_paths.h"
#include "support/small_disk.h"
#include "texts/texts.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using ::testing::Contains;
using ::testing::HasSubstr;

// Every test keeps its install root on a 4 MiB file system, so real "no space" and "read-only"
// errors reach the updater. A test installs build 11 first, then brings about the trouble and runs
// again through freshRun. It judges that run by its outcome, by the last event that has a phase,
// and by what the state file still names.
class FullDisk : public testing::EngineTest {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body, so no test goes on with `updater` unset.
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    updater = makeUpdater(disk.path() / "root");
  }
  // A new updater stands for a restart: the second run knows of the first only what the disk
  // holds. It also replaces `updater`, so later checks through pathsOf and runOf look at the new
  // one.
  Outcome freshRun() {
    updater = makeUpdater(disk.path() / "root");
    return updater->run();
  }
  std::vector<testing::SourceFile> build11() {
    return {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true}, {"Contents/Resources/a.txt", "alpha"}};
  }
  UpdateEvent lastWithPhase() {
    const auto seen = eventsSnapshot();
    // Searched from the newest event back, since events that only log or count bytes have no phase
    // and may follow the last status. With no phase at all, an empty event comes back.
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->phase) return *it;
    }
    return {};
  }

  // Fills 3 MiB of the disk as soon as the server is asked for `path`.
  std::jthread fillOnceAskedFor(const std::string& path) {
    // `path` is captured by value because the thread outlives the call. The jthread joins when the
    // test ends and the loop has no other way out, so the path must be one that the run does ask
    // for.
    return std::jthread([this, path] {
      while (server.requests(path) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // 3 MiB of a 4 MiB disk leaves less than 1 MiB, too little for the 2 MiB files of the tests
      // that use this. A short write fills the disk just as well, so its result is not looked at.
      std::string hog(3 << 20, 'x');
      std::FILE* out = std::fopen((disk.path() / "hog").c_str(), "wb");
      if (out == nullptr) return;
      std::fwrite(hog.data(), 1, hog.size(), out);
      std::fclose(out);
    });
  }

  testing::SmallDisk disk{"4m"};
};

TEST_F(FullDisk, AnUpdateThatDoesNotFitFailsBeforeItDownloadsAndKeepsTheGame) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  auto files = build11();
  // 6 MiB is more than the whole disk, so the file cannot fit however much is free. It is the only
  // file that differs from build 11, and 6291456 bytes read as "6.0 MB" because a MB here is 1024
  // * 1024 bytes.
  files.push_back({"Contents/Resources/big.pak", testing::randomText(6 << 20, 4)});
  const Manifest next = testing::publish(server, files, "Quillmoor.app", 12);

  EXPECT_EQ(freshRun(), Outcome::failed());  // not offline: a script must see that nothing was updated
  EXPECT_EQ(lastWithPhase().status, testing::english.noSpace());
  EXPECT_THAT(*lastWithPhase().detail, ::testing::StartsWith("Not enough free space: the update needs 6.0 MB, "));
  EXPECT_THAT(*lastWithPhase().detail, ::testing::EndsWith(" MB are free."));
  EXPECT_EQ(server.requests("files/" + next.files[2].h), 0);  // asked for nothing
  EXPECT_EQ(readFile(runOf(*updater).options.root / "game/Quillmoor.app/Contents/Resources/a.txt"), "alpha");
  EXPECT_EQ(decodeInstalledState(readFile(testing::pathsOf(*updater).statePath())).manifest.build, 11);
  EXPECT_FALSE(fs::exists(runOf(*updater).options.root / "game/Quillmoor.app/Contents/Resources/big.pak"));
}

TEST_F(FullDisk, ADiskThatFillsUpDuringTheDownloadFailsAtOnce) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  auto files = build11();
  // 2 MiB fits beside build 11 on the empty disk, so the run gets past its look at the free space
  // and starts the download.
  files.push_back({"Contents/Resources/big.pak", testing::randomText(2 << 20, 4)});
  const Manifest next = testing::publish(server, files, "Quillmoor.app", 12);
  // The file fits when the run looks; something else fills the disk while it waits.
  server.script("files/" + next.files[2].h, {Answer(Answer::Kind::stall, 200, {}, std::chrono::milliseconds(600))});
  const std::jthread filler = fillOnceAskedFor("files/" + next.files[2].h);

  EXPECT_EQ(freshRun(), Outcome::failed());
  EXPECT_EQ(lastWithPhase().status, testing::english.noSpace());
  EXPECT_THAT(*lastWithPhase().detail, ::testing::StartsWith("Not enough free space: the update needs 2.0 MB, "));
  EXPECT_EQ(server.requests("files/" + next.files[2].h), 1);  // no retry
  EXPECT_EQ(decodeInstalledState(readFile(testing::pathsOf(*updater).statePath())).manifest.build, 11);
}

TEST_F(FullDisk, AFullDiskWhileACompressedCopyArrivesIsNoFaultOfTheCopy) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  auto files = build11();
  // Text made of words compresses, which gives this file a stored copy. Without one, copies.at()
  // below would throw.
  files.push_back({"Contents/Resources/big.pak", testing::wordyText(2 << 20, 4)});
  const testing::ExtendedStore next = testing::publishExtended(server, files, 64 * 1024, 256 * 1024, 12);
  const StoredCopy& copy = next.extension.copies.at(next.manifest.files[2].h);
  server.script("files/" + copy.h, {Answer(Answer::Kind::stall, 200, {}, std::chrono::milliseconds(600))});
  const std::jthread filler = fillOnceAskedFor("files/" + copy.h);

  EXPECT_EQ(freshRun(), Outcome::failed());
  EXPECT_EQ(lastWithPhase().status, testing::english.noSpace());
  // Had the failed write been taken for a damaged copy, the copy would be asked for again or the
  // plain object fetched in its place. One request and none show that neither happened.
  EXPECT_EQ(server.requests("files/" + copy.h), 1);
  EXPECT_EQ(server.requests("files/" + next.manifest.files[2].h), 0) << "no fallback to the plain object";
  EXPECT_EQ(decodeInstalledState(readFile(testing::pathsOf(*updater).statePath())).manifest.build, 11);
}

TEST_F(FullDisk, ADiskThatRefusesWritesFailsTheRunAndNamesTheFolder) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  auto files = build11();
  files.push_back({"Contents/Resources/new.txt", "new"});
  const Manifest next = testing::publish(server, files, "Quillmoor.app", 12);
  // Remounted only after build 11 is in place. The kernel refuses this while a file there is open
  // for writing, hence the assertion. The new file has three bytes, so the failure cannot come
  // from a lack of space.
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

  // Not offline: a script must not take a disk that cannot be written for a server away.
  EXPECT_EQ(freshRun(), Outcome::failed());
  const std::string folder = (disk.path() / "root").string();
  EXPECT_EQ(lastWithPhase().status,
            "Cannot write to the game folder " + folder + ". Check that the disk is writable and press Retry.");
  EXPECT_THAT(*lastWithPhase().detail, HasSubstr("Read-only file system"));
  EXPECT_THAT(logLines(), Contains(HasSubstr("download failed: ")));
  EXPECT_EQ(server.requests("files/" + next.files[2].h), 0);
  EXPECT_EQ(decodeInstalledState(readFile(testing::pathsOf(*updater).statePath())).manifest.build, 11);
  EXPECT_TRUE(updater->installedApp());
}

TEST_F(FullDisk, AnUpToDateGameIsReadyEvenWhenItsRecordCannotBeRewritten) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  // Fill the disk to the last byte.
  {
    const UniqueFd filler(::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(1 << 16, 'f');
    // Blocks of 64 KiB go in until a write fails, then single bytes take up whatever was too small
    // for a block.
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
    while (::write(filler.get(), block.data(), 1) > 0) {
    }
  }
  // The server still offers build 11, so nothing has to be downloaded. The one thing that needs
  // space is the record, and failing to write it is logged and does not change the outcome.
  EXPECT_EQ(freshRun(), Outcome::ready());
  EXPECT_THAT(logLines(), Contains(HasSubstr("could not record the install: ")));
  EXPECT_TRUE(updater->installedApp());
}

}  // namespace
}  // namespace quill
