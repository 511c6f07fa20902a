// An update while the game runs from its files: Windows will not replace a file that is
// open without FILE_SHARE_DELETE. The run fails and asks the player to close the game,
// the record still names the build that was installed, and Retry, once the game is
// closed, completes the new build.
#include <gmock/gmock.h>

#include "formats/decode.h"
#include "platform/busy_files.h"
#include "support/engine_fixture.h"
#include "support/english_texts.h"
#include "support/published_build.h"
#include "windows/scratch_folder.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::SourceFile;

class GameInUse : public testing::EngineTest {
 protected:
  GameInUse() { setBusyFileRetries({{std::chrono::milliseconds(5), std::chrono::milliseconds(5)}}); }
  ~GameInUse() override { setBusyFileRetries({}); }

  std::vector<SourceFile> build(int number) {
    return {{"Contents/MacOS/Quillmoor.exe", "game " + std::to_string(number), false, true},
            {"Contents/Resources/a.txt", "alpha " + std::to_string(number)},
            {"Contents/Resources/z.txt", "zulu " + std::to_string(number)}};
  }
  fs::path app() const { return root.path() / "game" / "Quillmoor.app"; }
  std::int64_t recordedBuild() {
    return decodeInstalledState(readFile(testing::pathsOf(*updater).statePath())).manifest.build;
  }
  std::optional<std::string> lastStatus() {
    const auto seen = eventsSnapshot();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->phase) return it->status;
    }
    return std::nullopt;
  }
};

TEST_F(GameInUse, AnUpdateOverTheRunningGameAsksToCloseItAndRetryCompletesIt) {
  testing::publish(server, build(11));
  ASSERT_EQ(updater->run(), Outcome::ready());
  testing::publish(server, build(12), "Quillmoor.app", 12);
  auto running =
      std::make_unique<testing::HeldOpen>(app() / "Contents/MacOS/Quillmoor.exe", FILE_SHARE_READ | FILE_SHARE_WRITE);

  updater = makeUpdater();
  EXPECT_EQ(updater->run(), Outcome::failed());
  EXPECT_EQ(lastStatus(), testing::english.fileInUse());
  EXPECT_EQ(recordedBuild(), 11);
  EXPECT_EQ(testing::readWhole(app() / "Contents/MacOS/Quillmoor.exe"), "game 11");

  running.reset();
  updater = makeUpdater();
  ASSERT_EQ(updater->run(), Outcome::ready());
  EXPECT_EQ(recordedBuild(), 12);
  for (const SourceFile& file : build(12)) EXPECT_EQ(testing::readWhole(app() / file.p), file.content) << file.p;
}

}  // namespace
}  // namespace quill
