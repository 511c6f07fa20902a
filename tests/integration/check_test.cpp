#include <gmock/gmock.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>

#include <mutex>

#include "chunking/file_digest.h"
#include "chunking/local_chunk_index.h"
#include "engine/run/update_run.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/cancelled.h"
#include "support/engine_fixture.h"
#include "support/english_texts.h"
#include "support/file_times.h"
#include "support/published_build.h"
#include "support/root_paths.h"
#include "support/symbolic_links.h"

namespace quill {
namespace {

using ::testing::ElementsAre;

class Check : public testing::EngineTest {
 protected:
  // Lays the build out as an install would and records it as installed.
  Manifest installBuild(const std::vector<testing::SourceFile>& sources, const std::string& app = "Quillmoor.app") {
    Manifest manifest{"1.0", 1, std::nullopt, app, std::nullopt, {}, std::nullopt};
    InstalledState installed{manifest, {}};
    for (const auto& source : sources) {
      const ManifestFile file = testing::entryFor(source);
      manifest.files.push_back(file);
      const auto path = testing::pathsOf(*updater).appDir(manifest) / file.p;
      testing::writeFile(path, source.content);
      installed.stamps[file.p] = Stamp{file.h, file.s, modified(path)};
    }
    installed.manifest = manifest;
    recorded = installed;
    return manifest;
  }
  // The check against the recorded install, its stamps read from its text as a run reads
  // them, with its log line.
  std::pair<std::vector<ManifestFile>, std::map<std::string, Stamp>> checked(const Manifest& manifest) {
    InstalledCheck::Result result =
        recorded ? engine->check.check(manifest, recorded->manifest.app, recordedStamps(manifest.files))
                 : engine->check.check(manifest, "", {});
    engine->check.log(manifest, result);
    std::vector<ManifestFile> fetch;
    for (const ManifestFile* file : result.fetch) fetch.push_back(*file);
    return {std::move(fetch), stampsByPath(result.stamps)};
  }
  FileStamps recordedStamps(const std::vector<ManifestFile>& files) const {
    const std::string text = encodeInstalledState(*recorded);
    std::size_t at = 0;
    return decodeRecordedStamps(files, [&](std::span<char> into) {
      const std::size_t count = std::min(into.size(), text.size() - at);
      std::copy_n(text.data() + at, count, into.data());
      at += count;
      return count;
    });
  }
  static double modified(const std::filesystem::path& path) {
    const std::optional<FileStatus> info = entryStatus(path);
    EXPECT_TRUE(info.has_value());
    return info ? mtime(*info) : 0.0;
  }
  static void setModified(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
#ifdef _WIN32
    // Windows keeps times in steps of 100 ns.
    testing::setModifiedTicks(path, testing::ticksOf(seconds, nanoseconds));
#else
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
#endif
  }
  static std::vector<std::string> paths(const std::vector<ManifestFile>& files) {
    std::vector<std::string> result;
    for (const auto& file : files) result.push_back(file.p);
    return result;
  }

  std::optional<InstalledState> recorded;  // what the last install recorded
};

TEST_F(Check, TrustsUnchangedStampsWithoutReading) {
  const Manifest manifest = installBuild({{"a", "alpha"}, {"dir/b", "bravo"}});
  const auto path = testing::pathsOf(*updater).appDir(manifest) / "dir/b";
  // Same size and time, different bytes: only a read could tell, and none happens.
  const double before = modified(path);
  testing::writeFile(path, std::string("BRAVO"));
  const auto seconds = static_cast<std::int64_t>(before);
  setModified(path, seconds, static_cast<long>(std::llround((before - static_cast<double>(seconds)) * 1e9)));
  ASSERT_EQ(modified(path), before);

  const auto [fetch, stamps] = checked(manifest);
  EXPECT_TRUE(fetch.empty());
  EXPECT_EQ(stamps, recorded->stamps);
  EXPECT_THAT(logLines(), ElementsAre("check: 2 files up to date, 0 to fetch (re-hashed 0)"));
}

TEST_F(Check, RehashesTouchedFilesAndStampsTheirNewTime) {
  const Manifest manifest = installBuild({{"a", "alpha"}, {"b", "bravo"}});
  const auto path = testing::pathsOf(*updater).appDir(manifest) / "a";
  setModified(path, 1'600'000'000, 123'456'789);
  const auto [fetch, stamps] = checked(manifest);
  EXPECT_TRUE(fetch.empty());
  EXPECT_EQ(stamps.at("a").m, modified(path));
  EXPECT_EQ(stamps.at("b"), recorded->stamps.at("b"));
  EXPECT_THAT(logLines(), ElementsAre("check: 2 files up to date, 0 to fetch (re-hashed 1)"));

  // Stamped anew, it is trusted the next time.
  recorded->stamps = stamps;
  EXPECT_TRUE(checked(manifest).first.empty());
  EXPECT_EQ(logLines().back(), "check: 2 files up to date, 0 to fetch (re-hashed 0)");
}

TEST_F(Check, FetchesWhatIsMissingWrongOrOfAnotherKind) {
  if (!testing::makesSymbolicLinks()) GTEST_SKIP() << testing::noSymbolicLinks;
  Manifest manifest = installBuild(
      {{"same", "s"}, {"missing", "m"}, {"resized", "r"}, {"folder", "f"}, {"link", "l"}, {"changed", "c"}});
  const auto app = testing::pathsOf(*updater).appDir(manifest);
  std::filesystem::remove(app / "missing");
  testing::writeFile(app / "resized", std::string("rr"));
  std::filesystem::remove(app / "folder");
  std::filesystem::create_directory(app / "folder");
  std::filesystem::remove(app / "link");
  std::filesystem::create_symlink(app / "same", app / "link");
  // The new build changed this file's content: its stamp names the old digest, so it
  // is read, found different and fetched.
  manifest.files[5] = testing::entryFor({"changed", "C"});

  const auto [fetch, stamps] = checked(manifest);
  EXPECT_THAT(paths(fetch), ElementsAre("missing", "resized", "folder", "link", "changed"));
  EXPECT_EQ(stamps.size(), 1u);
  EXPECT_TRUE(stamps.contains("same"));
  EXPECT_THAT(logLines(), ElementsAre("check: 1 files up to date, 5 to fetch (re-hashed 1)"));
}

TEST_F(Check, AStaleStampOverTheNewBuildsBytesIsRehashedAndTrusted) {
  // The file already holds the new build's bytes (copied with its time kept, say) while
  // its stamp still names the old digest: reading it is what tells.
  Manifest manifest = installBuild({{"a", "alpha"}, {"b", "bravo"}});
  const auto path = testing::pathsOf(*updater).appDir(manifest) / "b";
  const double stamped = modified(path);
  testing::writeFile(path, std::string("BRAVO"));
  const auto seconds = static_cast<std::int64_t>(stamped);
  setModified(path, seconds, static_cast<long>(std::llround((stamped - static_cast<double>(seconds)) * 1e9)));
  manifest.files[1] = testing::entryFor({"b", "BRAVO"});

  const auto [fetch, stamps] = checked(manifest);
  EXPECT_TRUE(fetch.empty());
  EXPECT_EQ(stamps.at("b"), (Stamp{manifest.files[1].h, 5, stamped}));
  EXPECT_THAT(logLines(), ElementsAre("check: 2 files up to date, 0 to fetch (re-hashed 1)"));
}

TEST_F(Check, AnotherApplicationNameBringsNoStamps) {
  const Manifest installed = installBuild({{"a", "alpha"}}, "");
  Manifest renamed = installed;
  renamed.app = "Quillmoor.app";  // the same folder, written out
  const auto [fetch, stamps] = checked(renamed);
  EXPECT_TRUE(fetch.empty());
  EXPECT_EQ(stamps.size(), 1u);
  EXPECT_THAT(logLines(), ElementsAre("check: 1 files up to date, 0 to fetch (re-hashed 1)"));
}

TEST_F(Check, FirstRunRehashesWhatIsThereAndDropsForeignStamps) {
  const Manifest manifest = installBuild({{"a", "alpha"}, {"b", "bravo"}});
  recorded->stamps["not/in/build"] = Stamp{std::string(64, 'a'), 1, 1};
  auto [fetch, stamps] = checked(manifest);
  EXPECT_FALSE(stamps.contains("not/in/build"));

  recorded.reset();
  std::tie(fetch, stamps) = checked(manifest);
  EXPECT_TRUE(fetch.empty());
  EXPECT_EQ(logLines().back(), "check: 2 files up to date, 0 to fetch (re-hashed 2)");

  const Manifest empty{"2", 2, std::nullopt, "Quillmoor.app", std::nullopt, {}, std::nullopt};
  std::tie(fetch, stamps) = checked(empty);
  EXPECT_TRUE(fetch.empty());
  EXPECT_TRUE(stamps.empty());
  EXPECT_EQ(logLines().back(), "check: 0 files up to date, 0 to fetch (re-hashed 0)");
}

// Chunked files are read beside the others, yet every list keeps the manifest's order,
// and each chunked copy to fetch leaves planning its chunk index: the changed one's from
// the read that hashed it, the resized one's from a cut of its own, unless the file is
// staged already and planning needs no chunk of it.
TEST_F(Check, ChunkedFilesReadBesideTheOthersKeepTheManifestsOrder) {
  Manifest manifest = installBuild({{"a", "touched, intact", true, true},
                                    {"b", "changed", false},
                                    {"c", "changed, same size", true},
                                    {"d", "resized", true},
                                    {"e", "unchanged", false},
                                    {"f", "missing", true},
                                    {"g", "unchanged, executable", false, true},
                                    {"h", "resized, staged", true}});
  const auto app = testing::pathsOf(*updater).appDir(manifest);
  setModified(app / "a", 1'600'000'000, 5);
  manifest.files[1] = testing::entryFor({"b", "CHANGED", false});
  manifest.files[2] = testing::entryFor({"c", "CHANGED, SAME SIZE", true});
  manifest.files[3] = testing::entryFor({"d", "resized, and longer", true});
  std::filesystem::remove(app / "f");
  manifest.files[7] = testing::entryFor({"h", "resized, staged whole", true});
  testing::writeFile(testing::pathsOf(*updater).stagedFiles() / manifest.files[7].h.hex(),
                     std::string("resized, staged whole"));

  const InstalledCheck::Result result =
      engine->check.check(manifest, recorded->manifest.app, recordedStamps(manifest.files));
  std::vector<ManifestFile> fetch;
  for (const ManifestFile* file : result.fetch) fetch.push_back(*file);
  EXPECT_THAT(paths(fetch), ElementsAre("b", "c", "d", "f", "h"));
  std::vector<ManifestFile> modeChanged;
  for (const ManifestFile* file : result.modeChanged) modeChanged.push_back(*file);
#ifdef _WIN32  // files there carry no executable bit: none is wrong
  EXPECT_TRUE(modeChanged.empty());
#else
  EXPECT_THAT(paths(modeChanged), ElementsAre("a", "g"));
#endif
  const auto stamps = stampsByPath(result.stamps);
  EXPECT_EQ(stamps.size(), 3u);
  EXPECT_EQ(stamps.at("a"), (Stamp{manifest.files[0].h, manifest.files[0].s, modified(app / "a")}));
  EXPECT_EQ(stamps.at("e"), recorded->stamps.at("e"));
  EXPECT_EQ(stamps.at("g"), recorded->stamps.at("g"));
  EXPECT_EQ(result.rehashed, 3);
  ASSERT_EQ(result.installed.size(), 2u);
  for (const std::string p : {"c", "d"}) {
    const std::string onDisk = readFile(app / p);
    EXPECT_EQ(result.installed.at(p), chunkIndexOf(testing::bytesOf(onDisk))) << p;
  }
}

// Where files carry no executable bit (Windows), no bit is wrong: files whose bit differs
// from the build's count as up to date and none is listed to be placed again.
TEST_F(Check, WithoutExecutableBitsNoFileIsPlacedAgain) {
  const Manifest manifest = installBuild({{"run", "executable, stamped", false, true},
                                          {"plain", "not executable", false, false},
                                          {"rehashed", "executable, touched", false, true}});
  const auto app = testing::pathsOf(*updater).appDir(manifest);
  std::filesystem::permissions(app / "plain", std::filesystem::perms(0755));
  setModified(app / "rehashed", 1'600'000'000, 5);

#ifdef _WIN32  // the files there carry no bit to differ: only the check without bits
  for (const bool executableBits : {false}) {
#else
  for (const bool executableBits : {true, false}) {
#endif
    SCOPED_TRACE(executableBits);
    const InstalledCheck check(engine->root, engine->staging, false, executableBits, engine->events);
    const InstalledCheck::Result result = check.check(manifest, recorded->manifest.app, recordedStamps(manifest.files));
    EXPECT_TRUE(result.fetch.empty());
    EXPECT_EQ(stampsByPath(result.stamps).size(), 3u);
    std::vector<ManifestFile> modeChanged;
    for (const ManifestFile* file : result.modeChanged) modeChanged.push_back(*file);
    if (executableBits) {
      EXPECT_THAT(paths(modeChanged), ElementsAre("run", "plain", "rehashed"));
    } else {
      EXPECT_TRUE(modeChanged.empty());
    }
  }
}

TEST_F(Check, AVerifyingCheckShowsHowFarItHasReadFromEveryThreadAndStopsWhenAsked) {
  const Manifest manifest = installBuild({{"a", testing::randomText(3 << 20, 1), true},
                                          {"b", testing::randomText(3 << 20, 2), true},
                                          {"c", "small"},
                                          {"d", "gone"}});
  std::filesystem::remove(testing::pathsOf(*updater).appDir(manifest) / "d");
  std::int64_t total = 0;
  for (const ManifestFile& file : manifest.files) total += file.s;
  std::mutex mutex;
  std::vector<UpdateEvent> seen;
  const EventSink sink{[&](const UpdateEvent& event) {
    const std::lock_guard lock(mutex);
    seen.push_back(event);
  }};
  // Every addition may show: the reads of both chunked files report as they go.
  const InstalledCheck verifying(engine->root, engine->staging, true, true, sink, testing::english,
                                 std::chrono::milliseconds(0));
  const InstalledCheck::Result result = verifying.check(manifest, manifest.app, FileStamps(manifest.files));
  ASSERT_EQ(result.fetch.size(), 1u);
  EXPECT_EQ(result.fetch[0]->p, "d");
  ASSERT_GE(seen.size(), 3u);
  std::int64_t last = -1;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const UpdateEvent& event = seen[i];
    ASSERT_TRUE(event.bytesDone && event.bytesTotal && event.progress && event.detail);
    EXPECT_FALSE(event.log || event.status || event.phase);
    EXPECT_EQ(*event.bytesTotal, total);
    EXPECT_GE(*event.bytesDone, last);
    last = *event.bytesDone;
    EXPECT_EQ(*event.detail, testing::english.verifyingFiles(*event.bytesDone, total));
    EXPECT_EQ(*event.progress == 1.0, i + 1 == seen.size()) << i;
  }
  EXPECT_EQ(*seen.front().bytesDone, 0);
  EXPECT_EQ(*seen.back().bytesDone, total);

  // A check that does not verify says nothing of its reads.
  seen.clear();
  const InstalledCheck plain(engine->root, engine->staging, false, true, sink, testing::english,
                             std::chrono::milliseconds(0));
  plain.check(manifest, manifest.app, FileStamps(manifest.files));
  EXPECT_TRUE(seen.empty());

  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(verifying.check(manifest, manifest.app, FileStamps(manifest.files), stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace quill
