/*
 * Checks how a staged build becomes an installed one. Each test puts files into the staging folder
 * under their digests, hands the installer's finish the manifest, the stamps already known and the
 * files to place, then looks at the application folder, the record on disk or the log. A finish
 * that succeeds takes the staging folder away, so a test that installs again fills or recreates it
 * first. Where an earlier install is needed, the test makes it with a finish of its own on the
 * same root.
 */
#include <gmock/gmock.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "engine/run/update_run.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/published_build.h"
#include "support/root_paths.h"
#include "support/symbolic_links.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;

class Install : public testing::EngineTest {
 protected:
  // Stages the files as a download would have.
  Manifest staged(const std::vector<testing::SourceFile>& sources, const std::string& app = "Quillmoor.app") {
    Manifest manifest{"2.0", 2, std::nullopt, app, std::nullopt, {}, std::nullopt};
    for (const auto& source : sources) {
      // The digest of the content is the file name, so two sources with equal content share one
      // staged file while the manifest still gets an entry for each.
      const ManifestFile file = testing::entryFor(source);
      testing::writeFile(testing::pathsOf(*updater).stagedFiles() / file.h.hex(), source.content);
      manifest.files.push_back(file);
    }
    return manifest;
  }
  // The mask keeps the set-id and sticky bits too, so a comparison with 0755 also fails if one of
  // those is set.
  static fs::perms permissions(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }
};

TEST_F(Install, PlacesFilesWithPermissionsAndRecordsThem) {
  const Manifest manifest =
      staged({{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}, {"a.txt", "same"}, {"copy/of/a.txt", "same"}});
  const auto app = testing::pathsOf(*updater).appDir(manifest);
  fs::create_directories(app / "a.txt" / "inner");  // a folder where a file belongs
  // With no stamps and the whole file list, nothing counts as already in place: three paths are
  // filled from two staged files.
  engine->installer.finish(manifest, {}, listOf(manifest.files));

  EXPECT_EQ(readFile(app / "a.txt"), "same");
  EXPECT_EQ(readFile(app / "copy/of/a.txt"), "same");
#ifndef _WIN32  // inodes, link counts and mode bits are POSIX's
  // One staged file served both paths: each has an inode of its own.
  struct stat first {
  }, second{};
  ASSERT_EQ(::stat((app / "a.txt").c_str(), &first), 0);
  ASSERT_EQ(::stat((app / "copy/of/a.txt").c_str(), &second), 0);
  // A hard link would pass the content checks above but give both paths one inode with a link
  // count of 2, and a later change to one file would show in the other.
  EXPECT_NE(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_nlink, 1u);
  EXPECT_EQ(second.st_nlink, 1u);
  EXPECT_EQ(permissions(app / "Contents/MacOS/Quillmoor"), fs::perms(0755));
  EXPECT_EQ(permissions(app / "a.txt"), fs::perms(0644));
#endif
  EXPECT_FALSE(fs::exists(testing::pathsOf(*updater).stagingDir()));

  const auto recorded = recordOnDisk();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recordedBuildOf(recorded->manifest, recorded->highestBuild), engine->installer.state());
  EXPECT_EQ(recorded->manifest, manifest);
  // Stamps carry the time read after the copy, so the next check trusts every file.
  EXPECT_TRUE(checkInstalled(manifest).fetch.empty());
  EXPECT_EQ(logLines().back(), "check: 3 files up to date, 0 to fetch (re-hashed 0)");
}

TEST_F(Install, SweepsStraysAtAnyDepthAndPrunesEmptyFolders) {
  const Manifest manifest = staged({{"keep/listed.txt", "listed"}, {"top.txt", "top"}});
  const auto app = testing::pathsOf(*updater).appDir(manifest);
  for (const char* stray : {"stray.txt", ".hidden", "keep/stray.txt", "deep/er/still/stray.bin", "deep/.dot"}) {
    testing::writeFile(app / stray, std::string("x"));
  }
  // These folders hold no file, so they go by pruning alone and add nothing to the count of
  // removed files.
  fs::create_directories(app / "empty/nested");
  if (testing::makesSymbolicLinks()) fs::create_symlink("/etc", app / "link-to-folder");

  engine->installer.finish(manifest, {}, listOf(manifest.files));
  std::vector<std::string> left;
  // The iterator lists folders as well as files and does not step through symbolic links, so an
  // unpruned folder or a leftover link would show up here.
  for (const auto& entry : fs::recursive_directory_iterator(app))
    left.push_back(fs::relative(entry.path(), app).generic_string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"keep", "keep/listed.txt", "top.txt"}));
  // Five strays are plain files and the link is the sixth. Where no link could be made, the count
  // is 5 and the check on the link's target is skipped.
  if (!testing::makesSymbolicLinks()) {
    EXPECT_THAT(logLines(), Contains("removed 5 files not in this build"));
    GTEST_SKIP() << testing::noSymbolicLinks;
  }
  EXPECT_THAT(logLines(), Contains("removed 6 files not in this build"));
  EXPECT_TRUE(fs::exists("/etc/hostname") || fs::exists("/etc/passwd"));  // the link went, not its target
}

TEST_F(Install, NothingAppliedStillSweepsAndRecords) {
  const Manifest manifest = staged({{"a", "a"}});
  engine->installer.finish(manifest, {}, listOf(manifest.files));
  const auto app = testing::pathsOf(*updater).appDir(manifest);
  testing::writeFile(app / "new-stray", std::string("s"));
  // The stray is not in the manifest, so the check finds nothing to fetch; it is left to the sweep
  // in finish to remove it.
  const auto [todo, stamps, modeChanged, installedChunks, earlier, rehashed] = checkInstalled(manifest);
  ASSERT_TRUE(todo.empty());
  // The first finish removed the staging folder. An empty one is put back so that the second has
  // one to clear.
  fs::create_directories(testing::pathsOf(*updater).stagedFiles());
  engine->installer.finish(manifest, stamps, {});
  EXPECT_FALSE(fs::exists(app / "new-stray"));
  EXPECT_FALSE(fs::exists(testing::pathsOf(*updater).stagingDir()));
  EXPECT_THAT(logLines(), Contains("removed 1 files not in this build"));
  // No file was placed this time, so the record must carry over the stamps the check handed in.
  EXPECT_EQ(recordOnDisk()->stamps, stampsByPath(stamps));
}

TEST_F(Install, RenamedApplicationLeavesNoOldCopy) {
  const Manifest first = staged({{"a", "a"}}, "Old.app");
  engine->installer.finish(first, {}, listOf(first.files));
  const Manifest second = staged({{"a", "a"}}, "New.app");
  engine->installer.finish(second, {}, listOf(second.files));
  EXPECT_FALSE(fs::exists(testing::pathsOf(*updater).appDir(first)));
  EXPECT_TRUE(fs::exists(testing::pathsOf(*updater).appDir(second) / "a"));

  // An empty name and the default name written out are one folder: nothing goes.
  const Manifest unnamed = staged({{"a", "a"}}, "");
  // This install moves from New.app to the default folder, and the next goes from the empty name
  // to the written one. Comparing the names as text would take that for a rename and delete the
  // folder just filled.
  engine->installer.finish(unnamed, {}, listOf(unnamed.files));
  const Manifest named = staged({{"a", "a"}}, "Quillmoor.app");
  engine->installer.finish(named, {}, listOf(named.files));
  EXPECT_TRUE(fs::exists(testing::pathsOf(*updater).appDir(named) / "a"));
}

TEST_F(Install, AStagedFileThatOtherNamesShareIsCopiedNotMoved) {
  const Manifest manifest = staged({{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  // Something else links to the staged file's inode: it must not change, not even its mode.
  testing::TempDir elsewhere;
  const fs::path other = elsewhere / "other";
  // The two names now share one inode with a link count of 2. Moving the staged file into place
  // would carry that inode along, and giving it mode 0755 would alter the other name as well.
  fs::create_hard_link(testing::pathsOf(*updater).stagedFiles() / manifest.files[0].h.hex(), other);
  fs::permissions(other, fs::perms(0600));

  engine->installer.finish(manifest, {}, listOf(manifest.files));

  const fs::path placed = testing::pathsOf(*updater).appDir(manifest) / "Contents/MacOS/Quillmoor";
  EXPECT_EQ(readFile(placed), "#!/bin/sh\n");
#ifndef _WIN32  // mode bits are POSIX's
  EXPECT_EQ(permissions(placed), fs::perms(0755));
  EXPECT_EQ(permissions(other), fs::perms(0600));
#endif
  EXPECT_EQ(fs::hard_link_count(placed), 1u);
}

TEST_F(Install, FailureKeepsTheOldStateAndTheNoteToCompleteIt) {
  const Manifest manifest = staged({{"a", "a"}, {"b/c", "c"}});
  // A folder where the state file goes: the state cannot be written.
  testing::writeFile(testing::pathsOf(*updater).statePath() / "in-the-way", std::string("x"));
  EXPECT_THROW(engine->installer.finish(manifest, {}, listOf(manifest.files)), std::system_error);
  EXPECT_TRUE(fs::is_directory(testing::pathsOf(*updater).statePath()));
  // The state in memory must not run ahead of the disk: no earlier install was recorded, so there
  // is still none.
  EXPECT_FALSE(engine->installer.state());
  // The placed files are whole, and the note tells the next run to complete the install.
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(manifest) / "b/c"), "c");
  EXPECT_EQ(decodeManifest(readFile(root.path() / RootPlaces::installJournalName)), manifest);
}

TEST_F(Install, NamesAsLongAsTheFileSystemAllows) {
  // Common file systems allow 255 for one name. A temporary name made by lengthening the final
  // one, say with .tmp, would need 259 and be refused, so placing a file must not depend on such a
  // name.
  const std::string longest(255, 'n');
  const Manifest manifest = staged({{longest, "long"}, {"deep/" + longest + "/" + longest, "deeper"}});
  engine->installer.finish(manifest, {}, listOf(manifest.files));
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(manifest) / longest), "long");
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(manifest) / "deep" / longest / longest), "deeper");
}

TEST_F(Install, FilesAndFoldersTradePlaces) {
  // "a" is a file in one build and a folder in the next, and back again.
  const Manifest first = staged({{"a", "file a"}, {"b/c", "file c"}});
  engine->installer.finish(first, {}, listOf(first.files));
  const Manifest second = staged({{"a/x", "file x"}, {"b", "file b"}});
  // One finish makes both swaps. The file a must go before the folder for a/x can be made, and the
  // folder b, with c still in it, must go before the file b can take its name. A sweep that ran
  // only after placing would come too late.
  engine->installer.finish(second, {}, listOf(second.files));
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(second) / "a/x"), "file x");
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(second) / "b"), "file b");
  const Manifest third = staged({{"a", "file a"}, {"b/c", "file c"}});
  engine->installer.finish(third, {}, listOf(third.files));
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(third) / "a"), "file a");
  EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(third) / "b/c"), "file c");
}

}  // namespace
}  // namespace quill
