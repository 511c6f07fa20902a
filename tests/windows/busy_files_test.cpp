// A file that another program holds open (a running game) is waited out, then refused
// with an error that says so, and nothing changes meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/busy_files.h"
#include "platform/disk_errors.h"
#include "platform/file_io.h"
#include "platform/folder_sweep.h"
#include "platform/path_files.h"
#include "platform/root_folder.h"
#include "platform/temporary_file.h"
#include "windows/scratch_folder.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using testing::HeldOpen;
using testing::readWhole;
using testing::writeWhole;

// Checks what renames, commits, atomic writes, removals and a sweep do while another handle holds
// their target. The tests write files into the fixture's root, open one through HeldOpen with a
// chosen sharing, run the change and then read the folder back. The pauses between retries are
// shared by the whole process: the fixture sets short ones, a test that needs others sets them in
// its body, and the destructor resets them.
constexpr DWORD noDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

class BusyFiles : public ::testing::Test {
 protected:
  // Three pauses of 5 ms keep a refused change to about 15 ms of waiting.
  BusyFiles() { setBusyFileRetries({{5ms, 5ms, 5ms}}); }
  ~BusyFiles() override { setBusyFileRetries({}); }

  // The error of `change`, which must throw one.
  std::error_code errorOf(const std::function<void()>& change) {
    // An exception of another type passes through and fails the test by itself.
    try {
      change();
    } catch (const std::system_error& error) {
      return error.code();
    }
    ADD_FAILURE() << "no error";
    return {};
  }

  // The order of these members matters: root is made inside scratch and game is named from root.
  // Destroyed in reverse, root goes before its folder is deleted.
  testing::ScratchFolder scratch;
  RootFolder root{scratch.path() / "root", true};
  std::filesystem::path game = root.path() / "game.exe";
};

TEST_F(BusyFiles, AChangeOfAFileHeldWithoutShareDeleteFailsAsInUseAndChangesNothing) {
  const struct {
    const char* change;
    std::function<void(const RootFolder&)> run;
  } changes[] = {
      {"renameReplacing over it",
       [](const RootFolder& in) {
         // When the rename is refused this file stays behind, which is why the loop removes it
         // before it lists the folder.
         writeWhole(in.path() / "staged", "new build");
         renameReplacing(in.fd(), "staged", in.fd(), "game.exe");
       }},
      {"a temporary file committed over it",
       [](const RootFolder& in) {
         TemporaryFile staged(in.fd(), "game.exe.", ".tmp");
         // Nine is the length of "new build" without its closing null.
         staged.write({reinterpret_cast<const std::uint8_t*>("new build"), 9});
         staged.commit(in.fd(), "game.exe");
       }},
      {"an atomic write over it",
       [](const RootFolder& in) { writeFileAtomically(in.path() / "game.exe", "new build"); }},
      {"its removal in a folder", [](const RootFolder& in) { removeAt(in.fd(), "game.exe"); }},
      {"its removal beneath the root", [](const RootFolder& in) { in.remove("game.exe"); }},
      {"its removal by path", [](const RootFolder& in) { removeFile(in.path() / "game.exe"); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.change);
    // Written anew for each change, so that one round's outcome cannot hide another's.
    writeWhole(game, "old build");
    HeldOpen running(game, noDelete);
    const std::error_code error = errorOf([&] { change.run(root); });
    EXPECT_TRUE(isFileInUse(error)) << error.message();
    // The two kinds of error must stay apart: a file in use must not count as a refusal to write
    // as well.
    EXPECT_FALSE(isWriteRefusal(error));
    running.release();
    EXPECT_EQ(readWhole(game), "old build");
    // Nothing of the new build under another name but what was staged.
    std::filesystem::remove(root.path() / "staged");
    // A temporary file left by a failed commit or atomic write would show up here as a second
    // name.
    EXPECT_EQ(testing::namesIn(root.path()), std::vector<std::string>{"game.exe"});
  }
}

TEST_F(BusyFiles, AFileReleasedWhileTheChangeWaitsIsReplaced) {
  // Eight pauses of 50 ms give about 400 ms. The release after 120 ms falls in the third pause,
  // which leaves plenty of room on a slow machine.
  setBusyFileRetries({{50ms, 50ms, 50ms, 50ms, 50ms, 50ms, 50ms, 50ms}});
  writeWhole(game, "old build");
  writeWhole(root.path() / "staged", "new build");
  auto running = std::make_unique<HeldOpen>(game, noDelete);
  // Declared after running, so it is joined before the pointer it resets is destroyed.
  std::jthread closing([&] {
    std::this_thread::sleep_for(120ms);
    running.reset();
  });
  renameReplacing(root.fd(), "staged", root.fd(), "game.exe");
  EXPECT_EQ(readWhole(root.path() / "game.exe"), "new build");
}

TEST_F(BusyFiles, NothingWaitsWithoutPauses) {
  // An empty list of pauses, so the first refusal goes straight to the caller.
  setBusyFileRetries({{}});
  writeWhole(game, "old build");
  writeWhole(root.path() / "staged", "new build");
  HeldOpen running(game, noDelete);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(isFileInUse(errorOf([&] { renameReplacing(root.fd(), "staged", root.fd(), "game.exe"); })));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// As a rename with POSIX semantics replaces it; the classic rename and removal (Wine's,
// FAT's) move it aside first.
TEST_F(BusyFiles, AFileHeldWithShareDeleteIsReplacedOrRemovedAtOnce) {
  for (const bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "removed" : "replaced");
    writeWhole(game, "old build");
    HeldOpen reader(game, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (removal) {
      removeAt(root.fd(), "game.exe");
      // CREATE_ALWAYS fails on a name whose deletion is still pending, so this write proves that
      // the name is free while reader is still open.
      writeWhole(game, "new build");  // the name is free at once
    } else {
      writeWhole(root.path() / "staged", "new build");
      renameReplacing(root.fd(), "staged", root.fd(), "game.exe");
    }
    EXPECT_EQ(readWhole(game), "new build");
    reader.release();
    // Nothing is left aside once its last holder has closed it.
    EXPECT_EQ(testing::namesIn(root.path()), std::vector<std::string>{"game.exe"});
  }
}

TEST_F(BusyFiles, AReadOnlyFileIsReplacedAndRemovedAllTheSame) {
  for (const bool removal : {false, true}) {
    // writeWhole cannot open a read-only file for writing, so the replacing round ends by clearing
    // the attribute before this runs again.
    writeWhole(game, "old build");
    // The system's plain delete call refuses a read-only file, so both changes have to get past
    // the attribute.
    ASSERT_TRUE(::SetFileAttributesW(testing::longForm(game).c_str(), FILE_ATTRIBUTE_READONLY));
    if (removal) {
      removeAt(root.fd(), "game.exe");
      EXPECT_FALSE(std::filesystem::exists(game));
    } else {
      writeWhole(root.path() / "staged", "new build");
      renameReplacing(root.fd(), "staged", root.fd(), "game.exe");
      EXPECT_EQ(readWhole(game), "new build");
      ::SetFileAttributesW(testing::longForm(game).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}

TEST_F(BusyFiles, ASweepPassesOverAFileInUseAtOnce) {
  // With a single pause of one second, a sweep that waited even once would fail the time check
  // below.
  setBusyFileRetries({{1s}});
  writeWhole(root.path() / "kept", "k");
  writeWhole(root.path() / "stray", "s");
  writeWhole(root.path() / "held", "h");
  HeldOpen running(root.path() / "held", noDelete);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sweepStrays(root.fd(), "", {"kept"}), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // held stays because its holder does not share deletion; stray is gone.
  EXPECT_EQ(testing::namesIn(root.path()), (std::vector<std::string>{"held", "kept"}));
}

}  // namespace
}  // namespace quill
