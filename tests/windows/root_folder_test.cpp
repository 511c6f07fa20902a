// Work beneath a root folder on Windows: names in any script, paths past 260
// characters, and never a step through a junction, symbolic link or mount point.
#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/folder_entries.h"
#include "platform/root_folder.h"
#include "platform/temporary_file.h"
#include "windows/scratch_folder.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::readWhole;
using testing::utf8Path;
using testing::writeWhole;

// Exercises RootFolder, and the functions that work on its open folder, with names in other
// scripts, very long paths, names to refuse and links that lead out of the root. The fixture puts
// root and victim side by side in one scratch folder; the link tests point from the first into the
// second and then check that the player's file is intact. commitFile supplies files through a
// TemporaryFile in an open folder. Where a helper reports that it could make no link, the test is
// skipped with this text.
constexpr const char* noLinks = "the system makes no junctions or symbolic links here (Wine 8 makes no reparse points)";

// Commits `content` under `name` in the open folder.
void commitFile(int folder, const std::string& name, const std::string& content) {
  // The temporary name starts with the final one, and the commit leaves the final name alone in
  // the folder.
  TemporaryFile file(folder, name + ".", ".tmp");
  file.write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  file.commit(folder, name);
}

class RootFolderOnWindows : public ::testing::Test {
 protected:
  // The player's own folder outside the root, which no update may touch.
  RootFolderOnWindows() { writeWhole(victim / "keep.txt", "the player's own"); }

  // These are set up before the constructor's body runs, and in this order: root and victim both
  // lie inside scratch.
  testing::ScratchFolder scratch;
  RootFolder root{scratch.path() / "root", true};
  fs::path victim = scratch.path() / "victim";
};

TEST_F(RootFolderOnWindows, NamesInAnyScriptAreUtf8BothWays) {
  const std::string folder = "Игра/数据";
  const std::string name = "файл ✓.txt";
  {
    // Both levels are made in one call, and the descriptor is that of the innermost folder. The
    // block closes it before the tree is removed.
    const UniqueFd made = root.makeFolders(folder);
    commitFile(made.get(), name, "content");
    const std::vector<FolderEntry> entries = folderEntries(made.get());
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].name, name);
    EXPECT_FALSE(entries[0].folder);
  }
  // The test's own path goes through utf8Path, as a plain string would be read in the system's
  // code page.
  EXPECT_EQ(readWhole(root.path() / utf8Path(folder + "/" + name)), "content");
  EXPECT_TRUE(root.status(folder + "/" + name)->regular());
  EXPECT_EQ(readAll(root.openRegular(folder + "/" + name).get(), "x"), "content");
  root.remove("Игра");
  EXPECT_FALSE(fs::exists(root.path() / utf8Path("Игра")));
}

TEST_F(RootFolderOnWindows, PathsLongerThan260CharactersWork) {
  std::string deep;
  // Twelve names of 40 letters, "a" to "l", joined by 11 slashes: 491 characters. Each name is
  // short; the whole is what passes the limit.
  for (int i = 0; i < 12; ++i) deep += (deep.empty() ? "" : "/") + std::string(40, static_cast<char>('a' + i));
  ASSERT_GT((root.path() / deep).native().size(), 400U);
  commitFile(root.makeFolders(deep).get(), "file.bin", "deep");
  EXPECT_EQ(readAll(root.openRegular(deep + "/file.bin").get(), "x"), "deep");
  writeFileAtomically(root.path() / utf8Path(deep) / "state.json", "{}");
  EXPECT_EQ(readFile(root.path() / utf8Path(deep) / "state.json"), "{}");
  // The first 40 characters are the topmost folder, so its removal has to reach the full depth
  // again.
  root.remove(deep.substr(0, 40));
  EXPECT_EQ(testing::namesIn(root.path()), std::vector<std::string>{});
}

TEST_F(RootFolderOnWindows, NamesThatWindowsWouldReadOtherwiseAreRefused) {
  writeWhole(root.path() / "a.txt", "a");
  // "a.txt:x" would name a stream of a.txt; a backslash would be a second name.
  for (const std::string name : {"a.txt:x", "sub\\a.txt", "..", "."}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(root.openRegular(name), std::system_error);
    EXPECT_THROW(root.makeFolders(name), std::system_error);
    // Here the bad name stands in the middle of a path. The lookup finds nothing and does not
    // throw, unlike the two calls above.
    EXPECT_FALSE(root.findFolder(name + "/x").has_value());
  }
  EXPECT_EQ(testing::namesIn(root.path()), std::vector<std::string>{"a.txt"});
}

TEST_F(RootFolderOnWindows, AFileOrFolderWhereTheOtherMustBeMakesWay) {
  writeWhole(root.path() / "game", "a file where a folder goes");
  root.makeFolders("game/sub");
  EXPECT_TRUE(fs::is_directory(root.path() / "game" / "sub"));
  // Opens the folder that now exists, so the rename below goes from one open folder into another.
  const UniqueFd game = root.makeFolders("game");
  writeWhole(root.path() / "game/sub/inner/deep.txt", "in a folder where a file goes");
  ::SetFileAttributesW(testing::longForm(root.path() / "game/sub/inner/deep.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  writeWhole(root.path() / "staged", "the file");
  // The folder "sub" must first be emptied, down to the read-only file two levels below it.
  renameReplacing(root.fd(), "staged", game.get(), "sub");
  EXPECT_EQ(readWhole(root.path() / "game" / "sub"), "the file");
  EXPECT_THROW(root.openRegular("game"), std::system_error);  // a folder is no regular file
}

TEST_F(RootFolderOnWindows, AJunctionOnTheWayLeadsNowhere) {
  if (!testing::makeJunction(root.path() / "game", victim)) GTEST_SKIP() << noLinks;
  EXPECT_FALSE(root.findFolder("game").has_value());
  // The status is that of the junction itself, not of the folder it leads to.
  EXPECT_EQ(root.status("game")->kind, FileKind::link);
  EXPECT_THROW(root.openRegular("game/keep.txt"), std::system_error);
  EXPECT_FALSE(root.status("game/keep.txt").has_value());
  // The junction is the root's one entry. Listed as no folder, it gives a walk over folders no
  // cause to step into it.
  EXPECT_FALSE(folderEntries(root.fd())[0].folder);
  // Made into a real folder where one must be; removed itself, never what it leads to.
  root.makeFolders("game/sub");
  EXPECT_FALSE(testing::isReparsePoint(root.path() / "game"));
  root.remove("game");
  EXPECT_EQ(testing::namesIn(victim), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(readWhole(victim / "keep.txt"), "the player's own");
}

TEST_F(RootFolderOnWindows, AJunctionInAFolderToRemoveIsRemovedItself) {
  root.makeFolders("old");
  if (!testing::makeJunction(root.path() / "old" / "link", victim)) GTEST_SKIP() << noLinks;
  // The removal meets the junction on its way down; to descend there would delete the player's
  // file.
  root.remove("old");
  EXPECT_FALSE(fs::exists(root.path() / "old"));
  EXPECT_EQ(readWhole(victim / "keep.txt"), "the player's own");
}

TEST_F(RootFolderOnWindows, ASymbolicLinkAtTheEndIsReplacedNotFollowed) {
  if (!testing::makeSymbolicLink(root.path() / "a.txt", victim / "keep.txt", false)) GTEST_SKIP() << noLinks;
  EXPECT_THROW(root.openRegular("a.txt"), std::system_error);
  EXPECT_EQ(statusAt(root.fd(), "a.txt")->kind, FileKind::link);
  // openRegularAt answers a link with no value, where openRegular throws.
  EXPECT_FALSE(openRegularAt(root.fd(), "a.txt").has_value());
  // The commit's rename takes the place of the link itself; a write through the link would have
  // changed the player's file.
  commitFile(root.fd(), "a.txt", "ours");
  EXPECT_FALSE(testing::isReparsePoint(root.path() / "a.txt"));
  EXPECT_EQ(readWhole(root.path() / "a.txt"), "ours");
  EXPECT_EQ(readWhole(victim / "keep.txt"), "the player's own");
}

}  // namespace
}  // namespace quill
