/*
 * Writes small zip archives to a temporary folder, unpacks them with `unpackZip` and checks what
 * landed on disk. The archive lies beside the target folder `into`, so an entry that climbed one
 * level would turn up in `work`, where the tests look for it. Refusals are expected as
 * `ArchiveError`, matched by part of its text where the reason matters.
 */
#include "platform/zip_archive.h"

#include <gmock/gmock.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/file_io.h"
#include "support/symbolic_links.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ZipEntry;

class UnpackZip : public ::testing::Test {
 protected:
  // Nothing here empties `into` between calls, so a test that unpacks twice uses fresh entry
  // names.
  void unpack(const std::vector<ZipEntry>& entries) {
    testing::writeFile(work / "archive.zip", testing::zipOf(entries));
    unpackZip(work / "archive.zip", into, 1 << 20);
  }
#ifndef _WIN32
  // `lstat` reports on the path itself: a symbolic link would give its own mode, not its target's.
  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode;
  }
#endif

  testing::TempDir work;
  // Must stay declared after `work`: members are initialised in that order, and the lambda uses
  // the temporary folder.
  fs::path into = [this] {
    fs::create_directories(work / "into");
    return work / "into";
  }();
};

TEST_F(UnpackZip, KeepsContentExecutableBitsAndInnerLinks) {
  unpack({ZipEntry::directory("A.app/"),
          {"A.app/Contents/MacOS/a", "#!/bin/sh\n", 0755},
          {"A.app/Contents/Resources/r.txt", "resource", 0644},
          {"A.app/Contents/MacOS/s", "setuid?", 04755},
          ZipEntry::link("A.app/Contents/Current", "Resources")});

  EXPECT_EQ(readFile(into / "A.app/Contents/Resources/r.txt"), "resource");
#ifndef _WIN32  // mode bits, and with them set-id bits, are POSIX's
  EXPECT_TRUE(isExecutableFile(into / "A.app/Contents/MacOS/a"));
  EXPECT_FALSE(isExecutableFile(into / "A.app/Contents/Resources/r.txt"));
  // 07000 masks the set-user-ID, set-group-ID and sticky bits; 04755 kept whole would leave 04000
  // here.
  EXPECT_EQ(modeOf(into / "A.app/Contents/MacOS/s") & 07000, 0u) << "set-id bits are dropped";
#endif
  if (!testing::makesSymbolicLinks()) GTEST_SKIP() << testing::noSymbolicLinks;
  EXPECT_EQ(fs::read_symlink(into / "A.app/Contents/Current"), "Resources");
  EXPECT_EQ(readFile(into / "A.app/Contents/Current/r.txt"), "resource");
}

TEST_F(UnpackZip, RefusesEverythingThatWouldLandOutside) {
  // The link case needs a real target folder, or a write through the link would fail for want of
  // one.
  fs::create_directories(work / "outside");
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"dot-dot", {{"../escaped.txt", "x"}}, "refused entry"},
      {"dot-dot inside", {{"A.app/../../escaped.txt", "x"}}, "refused entry"},
      {"absolute", {{(work / "escaped.txt").string(), "x"}}, "absolute path in archive"},
      {"through a link",
       {ZipEntry::link("out", (work / "outside").string()), {"out/escaped.txt", "x"}},
       "refused entry"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // Without links the link is not made, and what follows lands inside.
    if (item.name == "through a link" && !testing::makesSymbolicLinks()) continue;
    try {
      unpack(item.entries);
      ADD_FAILURE() << "unpacked";
    } catch (const ArchiveError& error) {
      EXPECT_THAT(error.what(), HasSubstr(item.reason));
    }
    // The error alone does not show that nothing was written before it was thrown.
    EXPECT_FALSE(fs::exists(work / "escaped.txt"));
    EXPECT_FALSE(fs::exists(work / "outside/escaped.txt"));
  }
}

TEST_F(UnpackZip, StopsAtItsLimit) {
  // Two entries that fit alone but not together, and one that announces too much.
  EXPECT_NO_THROW(unpack({{"a", std::string(600'000, 'a')}}));
  // The limit is 1,048,576 bytes: 600,000 fits, but two such entries make 1,200,000.
  try {
    unpack({{"b", std::string(600'000, 'b')}, {"c", std::string(600'000, 'c')}});
    FAIL() << "unpacked past the limit";
  } catch (const ArchiveError& error) {
    EXPECT_THAT(error.what(), HasSubstr("unpacks to more than it may"));
  }
  EXPECT_THROW(unpack({{"d", std::string(2 << 20, '\0')}}), ArchiveError);
  // The refused entry may leave a file behind, but not one larger than the limit.
  EXPECT_FALSE(fs::exists(into / "d") && fs::file_size(into / "d") > (1u << 20));
}

TEST_F(UnpackZip, RefusesWhatIsNotAZipArchive) {
  for (const std::string& bytes : {std::string("plain text, no archive"), std::string()}) {
    testing::writeFile(work / "archive.zip", bytes);
    EXPECT_THROW(unpackZip(work / "archive.zip", into, 1 << 20), ArchiveError);
  }
  EXPECT_THROW(unpackZip(work / "missing.zip", into, 1 << 20), ArchiveError);
}

}  // namespace
}  // namespace quill
