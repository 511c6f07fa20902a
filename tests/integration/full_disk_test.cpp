// A disk that fills up: the run says so, retries nothing and leaves the game as it was.
#include <gmock/gmock.h>

#include <fcntl.h>

#include "formats/decode.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "support/engine_fixture.h"
#include "support/published_build.h"
#include "support/small_disk.h"
#include "texts/texts.h"
#include "support/english_texts.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

class FullDisk : public testing::EngineTest {
 protected:
  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    updater = makeUpdater(disk.path() / "root");
  }
  Outcome freshRun() {
    updater = makeUpdater(disk.path() / "root");
    return updater->run();
  }
  std::vector<testing::SourceFile> build11() {
    return {{"Contents/MacOS/Quillmoor", "#!/bin/sh\necho 11\n", false, true}, {"Contents/Resources/a.txt", "alpha"}};
  }
  UpdateEvent lastWithPhase() {
    const auto seen = eventsSnapshot();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->phase) return *it;
    }
    return {};
  }

  testing::SmallDisk disk{"4m"};
};

TEST_F(FullDisk, ADownloadThatDoesNotFitFailsAtOnceAndKeepsTheGame) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  auto files = build11();
  files.push_back({"Contents/Resources/big.pak", testing::randomText(6 << 20, 4)});
  const Manifest next = testing::publish(server, files, "Quillmoor.app", 12);

  EXPECT_EQ(freshRun(), Outcome::failed());  // not offline: a script must see that nothing was updated
  EXPECT_EQ(lastWithPhase().status, testing::english.noSpace());
  EXPECT_THAT(*lastWithPhase().detail, HasSubstr("No space left on device"));
  EXPECT_EQ(server.requests("files/" + next.files[2].h), 1);  // no retry
  EXPECT_EQ(readFile(updater->options().root / "game/Quillmoor.app/Contents/Resources/a.txt"), "alpha");
  EXPECT_EQ(decodeInstalledState(readFile(updater->stateURL())).manifest.build, 11);
  EXPECT_FALSE(fs::exists(updater->options().root / "game/Quillmoor.app/Contents/Resources/big.pak"));
}

TEST_F(FullDisk, AnUpToDateGameIsReadyEvenWhenItsRecordCannotBeRewritten) {
  testing::publish(server, build11());
  ASSERT_EQ(updater->run(), Outcome::ready());
  // Fill the disk to the last byte.
  {
    const UniqueFd filler(::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(1 << 16, 'f');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
    while (::write(filler.get(), block.data(), 1) > 0) {
    }
  }
  EXPECT_EQ(freshRun(), Outcome::ready());
  EXPECT_THAT(logLines(), Contains(HasSubstr("could not record the install: ")));
  EXPECT_TRUE(updater->installedApp());
}

}  // namespace
}  // namespace quill
