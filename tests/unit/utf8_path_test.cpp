#include "platform/utf8_path.h"

#include <gmock/gmock.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Names a player's game may hold: Cyrillic, accented Latin, CJK, and plain ASCII.
const std::vector<std::string> names = {
    "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0.dat",  // Игра.dat
    "caf\xC3\xA9 cr\xC3\xA8me.txt",          // café crème.txt
    "\xE5\x9C\xB0\xE5\x9B\xB3.bin",          // 地図.bin
    "plain.txt",
};

TEST(Utf8Path, AFileNamedInUtf8IsMadeAndListedUnderThatName) {
  testing::TempDir work;
  for (const std::string& name : names) {
    const fs::path folder = work.path() / pathFromUtf8("\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0");  // Папка
    fs::create_directories(folder);
    std::ofstream(folder / pathFromUtf8(name)) << name;
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(folder)) listed.push_back(utf8Of(entry.path().filename()));
    EXPECT_THAT(listed, ::testing::Contains(name));
    EXPECT_EQ(utf8Of(folder.filename()), "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0");
    fs::remove_all(folder);
  }
}

TEST(Utf8Path, TextAndPathRoundTrip) {
  for (const std::string& name : names) EXPECT_EQ(utf8Of(pathFromUtf8(name)), name);
#ifdef _WIN32
  // Windows names are UTF-16: the text is decoded, not taken byte by byte.
  EXPECT_EQ(pathFromUtf8(names[0]).native(), L"\x0418\x0433\x0440\x0430.dat");
  EXPECT_EQ(utf8Of(fs::path(L"caf\x00E9")), "caf\xC3\xA9");
#else
  // Linux names are bytes: whatever they are, they pass unchanged both ways.
  const std::string notUtf8 = "bad\xFF\xFE name";
  EXPECT_EQ(pathFromUtf8(notUtf8).native(), notUtf8);
  EXPECT_EQ(utf8Of(fs::path(notUtf8)), notUtf8);
#endif
}

TEST(Utf8Path, RelativeNamesAreSlashJoinedWhateverTheSeparator) {
  testing::TempDir work;
  const fs::path app = work.path() / pathFromUtf8("\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0.app");  // Игра.app
  fs::create_directories(app / "Contents" / "MacOS");
  std::ofstream(app / "Contents" / "MacOS" / pathFromUtf8(names[1])) << "x";
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(app)) found.push_back(relativeUtf8(entry.path(), app));
  EXPECT_THAT(found, ::testing::UnorderedElementsAre("Contents", "Contents/MacOS", "Contents/MacOS/" + names[1]));
  EXPECT_EQ(relativeUtf8(app, app), "");
#ifdef _WIN32
  // A base written with forward slashes, beneath which the walk joins with backslashes.
  EXPECT_EQ(relativeUtf8(fs::path(L"C:/games/q.app\\Contents\\MacOS\\q.exe"), fs::path(L"C:/games/q.app")),
            "Contents/MacOS/q.exe");
#else
  // On Linux a backslash is part of a name.
  EXPECT_EQ(relativeUtf8(fs::path("/g/q.app/Contents/a\\b"), fs::path("/g/q.app")), "Contents/a\\b");
#endif
}

}  // namespace
}  // namespace quill
