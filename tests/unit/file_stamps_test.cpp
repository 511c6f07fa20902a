/*
 * Checks a container that ties stamps to the entries of a caller's file list, finds entries by
 * path and visits the stamped ones in byte order of their paths. An entry counts by its place in
 * that list, not by equal contents, so each test keeps its vector alive and unchanged beside the
 * FileStamps. The helper visited turns a visit into path@s strings, so that order and stamp are
 * compared together.
 */
#include <gmock/gmock.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "formats/file_stamps.h"

namespace quill {
namespace {

using ::testing::ElementsAre;

const std::string digest(64, 'c');

std::vector<ManifestFile> filesAt(const std::vector<std::string>& paths) {
  std::vector<ManifestFile> files;
  for (const std::string& path : paths) files.push_back({path, 1, digest, std::nullopt, std::nullopt});
  return files;
}

std::vector<std::string> visited(const FileStamps& stamps) {
  std::vector<std::string> paths;
  stamps.visitInPathOrder([&](const ManifestFile& file, const Stamp& stamp) {
    paths.push_back(file.p + "@" + std::to_string(stamp.s));
  });
  return paths;
}

TEST(FileStamps, ListsInByteOrderAndFindsByPathWhateverTheListsOrder) {
  for (const auto& paths : {std::vector<std::string>{"B", "a", "a/b", "z", "\xc3\xa9"},
                            std::vector<std::string>{"\xc3\xa9", "z", "a/b", "a", "B"}}) {
    const std::vector<ManifestFile> files = filesAt(paths);
    FileStamps stamps(files);
    for (std::size_t i = 0; i < files.size(); ++i) stamps.set(files[i], Stamp{digest, static_cast<std::int64_t>(i), 0});
    // Each stamp carries its file's place in the list; "é" is two bytes above 0x7f.
    std::vector<std::string> expected;
    // Bytes compare as unsigned: 'B' is 0x42, 'a' is 0x61 and 0xc3 comes last, where signed chars
    // would put it first.
    for (const std::string path : {"B", "a", "a/b", "z", "\xc3\xa9"}) {
      const ManifestFile* file = stamps.fileAt(path);
      ASSERT_NE(file, nullptr) << path;
      EXPECT_EQ(file->p, path);
      // fileAt must point into files itself for this subtraction to mean anything; in the second
      // order "B" is entry 4, so "B@4" is expected.
      expected.push_back(path + "@" + std::to_string(file - files.data()));
    }
    EXPECT_EQ(visited(stamps), expected);
    // Out of order, and paths the list does not hold.
    EXPECT_EQ(stamps.fileAt("a")->p, "a");
    EXPECT_EQ(stamps.fileAt("b"), nullptr);
    EXPECT_EQ(stamps.fileAt(""), nullptr);
    EXPECT_EQ(stamps.fileAt("\xff"), nullptr);
  }
}

TEST(FileStamps, KeepsOneStampAFileAndCountsThem) {
  const std::vector<ManifestFile> files = filesAt({"a", "b"});
  FileStamps stamps(files);
  EXPECT_TRUE(stamps.of(files));
  EXPECT_TRUE(stamps.empty());
  stamps.set(files[1], Stamp{digest, 1, 0});
  stamps.set(files[1], Stamp{digest, 2, 0});
  EXPECT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps.find(files[0]), nullptr);
  EXPECT_EQ(stamps.find(files[1])->s, 2);
  // files[0] has no stamp, so erasing it must change nothing and not throw.
  stamps.erase(files[0]);
  stamps.erase(files[1]);
  EXPECT_TRUE(stamps.empty());
  EXPECT_EQ(stamps.find(files[1]), nullptr);
  EXPECT_THAT(visited(stamps), ElementsAre());
}

TEST(FileStamps, RefusesAFileOfAnotherList) {
  const std::vector<ManifestFile> files = filesAt({"a"});
  // Same path, size and digest as in files, but in another vector: only the address differs.
  const std::vector<ManifestFile> others = filesAt({"a"});
  FileStamps stamps(files);
  EXPECT_FALSE(stamps.of(others));
  EXPECT_THROW(stamps.set(others[0], Stamp{}), std::logic_error);
  EXPECT_THROW(stamps.find(others[0]), std::logic_error);
  // A default FileStamps has no list, so a file of any list is foreign to it.
  EXPECT_THROW(FileStamps().erase(files[0]), std::logic_error);
}

}  // namespace
}  // namespace quill
