/*
 * Tests how a build is brought into staging: a manifest is published on the test server,
 * download.stage plans and fetches it, and the tests then look at staged files, work files, log
 * lines and the server's request counts. A chunked file grows in a work file (.part) beside a
 * record of the chunks it holds (.ranges), and a whole file is staged under its digest. Chunks may
 * come from an installed copy, from earlier work files or from the server, so the request counts
 * show which source was used. Tests of a broken-off download start a second engine over the same
 * folders, which has to go by what the first left on disk.
 */
#include <gmock/gmock.h>

#include <map>
#include <set>
#include <thread>

#include "engine/core/launcher_error.h"
#include "engine/run/update_run.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/english_texts.h"
#include "support/published_build.h"
#include "support/root_paths.h"
#include "support/work_files.h"
#include "texts/texts.h"

namespace quill {
namespace {

using testing::Answer;
using ::testing::HasSubstr;
using testing::SourceFile;
using ::testing::StartsWith;

class Download : public testing::EngineTest {
 protected:
  // Puts an installed copy of a file where the check and the planner look for it.
  void installCopy(const Manifest& manifest, const std::string& p, const std::string& content) {
    // Writes only the bytes and records nothing as installed. The content need not match the
    // manifest's entry: older bytes under the same path are what some tests reuse chunks from.
    testing::writeFile(testing::pathsOf(*updater).appDir(manifest) / p, content);
  }
  std::string stagedFile(const ManifestFile& file) {
    // Staged files are named by digest and not by path, so manifest entries with equal content
    // share one staged file.
    return readFile(testing::pathsOf(*updater).stagedFiles() / file.h.hex());
  }
  // Adds up over the chunk list and not over distinct digests, so a digest listed twice has its
  // requests counted twice. The file must be a chunked one, since its list is used without a
  // check.
  int chunkRequests(const ManifestFile& file) {
    int total = 0;
    for (const Chunk& chunk : *file.c) total += server.requests("files/" + chunk.h);
    return total;
  }
  // Returns the first plan line logged, or an empty string if there is none. A test that stages
  // twice must clear the events in between to see the second plan.
  std::string planLine() {
    for (const auto& line : logLines()) {
      if (line.starts_with("plan: ")) return line;
    }
    return {};
  }
};

// 12 MB of data whose middle changes between two builds: most chunks stay the same.
struct TwoBuilds {
  std::string before = testing::randomText(12'000'000, 7);
  // Reads the member before, so it must be declared after it. The patch is as long as what it
  // replaces: both versions have 12,000,000 bytes and differ only between 6,000,000 and 6,300,000,
  // so later bytes keep their offsets.
  std::string after = [this] {
    std::string changed = before;
    const std::string patch = testing::randomText(300'000, 8);
    changed.replace(6'000'000, patch.size(), patch);
    return changed;
  }();
};

TEST_F(Download, WholeFilesEachDigestOnceWithProgress) {
  const Manifest manifest = testing::publish(server, {{"a", "same bytes"}, {"b/c", "same bytes"}, {"d", "other"}});
  engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  for (const ManifestFile& file : manifest.files) EXPECT_TRUE(engine->staging.isStaged(file)) << file.p;
  EXPECT_EQ(server.requests("files/" + manifest.files[0].h), 1);
  // The first two files have the same content and thus one digest, so three files need two
  // downloads: 10 bytes for "same bytes" and 5 for "other".
  EXPECT_EQ(planLine(),
            "plan: 3 files to update; 2 downloads, 15 bytes; reused from installed files 0 bytes; already staged 0 "
            "bytes");

  const auto seen = eventsSnapshot();
  ASSERT_FALSE(seen.empty());
  // Events without a progress value, such as plain log lines, are passed over here and in the
  // search from the end below.
  const auto first = std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.progress.has_value(); });
  ASSERT_NE(first, seen.end());
  EXPECT_EQ(first->detail, testing::english.progress(0, 15));
  EXPECT_EQ(first->progress, 0.0);
  const auto last = std::find_if(seen.rbegin(), seen.rend(), [](const auto& e) { return e.progress.has_value(); });
  EXPECT_EQ(last->detail, testing::english.progress(15, 15));
  EXPECT_EQ(last->progress, 1.0);
  EXPECT_THAT(logLines(), ::testing::Contains("progress 0% (0 of 15 bytes)"));
  EXPECT_THAT(logLines(), ::testing::Contains("progress 100% (15 of 15 bytes)"));
}

TEST_F(Download, NothingToFetchWhenEverythingIsStaged) {
  const Manifest manifest = testing::publish(server, {{"a", "x"}});
  testing::writeFile(testing::pathsOf(*updater).stagedFiles() / manifest.files[0].h.hex(), std::string("x"));
  engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  EXPECT_EQ(server.totalRequests(), 0);
  EXPECT_EQ(planLine(),
            "plan: 1 files to update; 0 downloads, 0 bytes; reused from installed files 0 bytes; already staged 1 "
            "bytes");
  // With nothing to download the total is 0, and the share is still reported as 0% although 0 of 0
  // has no quotient.
  EXPECT_THAT(logLines(), ::testing::Contains("progress 0% (0 of 0 bytes)"));
}

TEST_F(Download, ChunkedFileRebuiltFromTheInstalledCopyAlone) {
  const TwoBuilds data;
  const Manifest manifest = testing::publish(server, {{"data.bin", data.before, true}});
  installCopy(manifest, "data.bin", data.before);
  engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  // The manifest comes straight from publish and not over HTTP, so even a single request here
  // would be for file content.
  EXPECT_EQ(server.totalRequests(), 0);
  EXPECT_EQ(stagedFile(manifest.files[0]), data.before);
  EXPECT_THAT(planLine(), HasSubstr("0 downloads, 0 bytes; reused from installed files 12000000 bytes"));
}

TEST_F(Download, ChunkedFileRebuiltFromStagedChunksAlone) {
  const TwoBuilds data;
  const Manifest manifest = testing::publish(server, {{"data.bin", data.after, true}});
  engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  EXPECT_EQ(stagedFile(manifest.files[0]), data.after);
  // A chunk is asked for once, so each entry of the list adds 1 and the sum equals the list's
  // length.
  EXPECT_EQ(chunkRequests(manifest.files[0]), static_cast<int>(manifest.files[0].c->size()));
  // Staged whole, the file no longer needs its chunks.
  EXPECT_TRUE(std::filesystem::is_empty(testing::pathsOf(*updater).stagedChunks()));
}

TEST_F(Download, ChunkedFileRebuiltFromBoth) {
  const TwoBuilds data;
  const Manifest manifest = testing::publish(server, {{"data.bin", data.after, true}});
  installCopy(manifest, "data.bin", data.before);
  engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  EXPECT_EQ(stagedFile(manifest.files[0]), data.after);
  const int requested = chunkRequests(manifest.files[0]);
  EXPECT_GT(requested, 0);
  EXPECT_LE(requested, 3);  // only the chunks around the change
  EXPECT_GT(engine->transport.receivedBytes(), 0);
  // Chunks are fetched whole, so more than the 300,000 changed bytes arrive. The bound only has to
  // lie clearly below the 12,000,000 bytes of a full download.
  EXPECT_LT(engine->transport.receivedBytes(), 9'000'000);
}

TEST_F(Download, RebuiltFileThatDoesNotMatchLosesItsParts) {
  const TwoBuilds data;
  Manifest manifest = testing::publish(server, {{"data.bin", data.after, true}});
  // Only the digest of the whole file is wrong. The chunks still match their own digests, so the
  // fault cannot show before the rebuilt file is checked as a whole.
  manifest.files[0].h = std::string(64, 'c');  // the chunks no longer add up to this digest
  try {
    engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
    FAIL() << "assembled";
  } catch (const LauncherError& error) {
    EXPECT_THAT(error.message(), StartsWith("data.bin: "));
    EXPECT_EQ(error.message(), "data.bin: rebuilt file did not match, its parts will be downloaded again");
    EXPECT_EQ(error.kind(), LauncherError::Kind::rebuiltMismatch);
  }
  // The parts have to go: kept, they would be found staged by the next run and rebuilt into the
  // same mismatch.
  EXPECT_TRUE(std::filesystem::is_empty(testing::pathsOf(*updater).stagedChunks()));
  EXPECT_TRUE(std::filesystem::is_empty(testing::pathsOf(*updater).stagedFiles()));
}

TEST_F(Download, ChunkedFilesSharingBytesAreStagedOnceAndRight) {
  const TwoBuilds data;
  const Manifest manifest = testing::publish(
      server, {{"x.bin", data.after, true}, {"y.bin", data.before, true}, {"z.bin", data.after, true}});
  engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  EXPECT_EQ(stagedFile(manifest.files[0]), data.after);
  EXPECT_EQ(stagedFile(manifest.files[1]), data.before);
  for (const ManifestFile& file : manifest.files) {
    // The first and third files are identical, and the second has the unchanged chunks in common
    // with them. One request per digest must hold across all three, not just within a file.
    for (const Chunk& chunk : *file.c) EXPECT_EQ(server.requests("files/" + chunk.h), 1) << file.p;
  }
  std::set<std::string> staged;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathsOf(*updater).stagedFiles())) {
    staged.insert(entry.path().filename().string());
  }
  // Three manifest entries leave two names, since the first and third have the same digest.
  EXPECT_EQ(staged, (std::set<std::string>{manifest.files[0].h.hex(), manifest.files[1].h.hex()}));
  EXPECT_TRUE(std::filesystem::is_empty(testing::pathsOf(*updater).stagedChunks()));
}

TEST_F(Download, MismatchOfOneOfTwoFilesSharingPartsIsReported) {
  const TwoBuilds data;
  // The bad file is the good one plus one byte, so they have nearly all their chunks in common.
  // The error must still name the file whose own digest failed.
  Manifest manifest = testing::publish(server, {{"good.bin", data.after, true}, {"bad.bin", data.after + "!", true}});
  manifest.files[1].h = std::string(64, 'c');
  try {
    engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
    FAIL() << "assembled";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.kind(), LauncherError::Kind::rebuiltMismatch);
    EXPECT_EQ(error.message(), "bad.bin: rebuilt file did not match, its parts will be downloaded again");
  }
}

TEST_F(Download, ChunksLandInTheirFileAsTheyArriveAndAreWrittenOnce) {
  const TwoBuilds data;
  const Manifest manifest = testing::publish(server, {{"data.bin", data.after, true}});
  const ManifestFile& file = manifest.files[0];
  // The last chunk is held back for 4 seconds, and the wait below gives up after 3.5, so the
  // folder is looked at while the file is still incomplete. The idle limit is raised to 10 seconds
  // so that the stall does not count as a dead transfer, which takes a newly made engine.
  server.always("files/" + file.c->back().h, Answer(Answer::Kind::stall, 200, "", std::chrono::milliseconds(4000)));
  UpdaterOptions options = testOptions();
  options.http.idleLimit = std::chrono::seconds(10);
  engine = makeParts(options);

  // An exception that left the thread's function would end the whole program, so it is carried
  // over and looked at after the join.
  std::exception_ptr failure;
  std::thread download([&] {
    try {
      engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // While the last chunk is held back, the others already lie in the file being rebuilt,
  // each at its own place, and its record names them: no chunk has a file of its own.
  const std::size_t others = file.c->size() - 1;
  // A multimap, because one digest can be recorded at more than one place.
  std::multimap<Digest, testing::RecordedChunk> recorded;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  while (recorded.size() < others && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    recorded = testing::recordedChunks(testing::pathsOf(*updater).stagedChunks());
  }
  ASSERT_EQ(recorded.size(), others);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathsOf(*updater).stagedChunks())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{file.h + ".part", file.h + ".ranges"}));
  for (const auto& [offset, chunk] : testing::placedChunks(file)) {
    // Leaves out the held-back chunk by its digest, which is the one that cannot be recorded yet.
    if (chunk.h == file.c->back().h) continue;
    const auto found = recorded.find(chunk.h);
    ASSERT_NE(found, recorded.end());
    EXPECT_EQ(found->second.offset, offset);
    EXPECT_EQ(testing::bytesAt(found->second),
              data.after.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(chunk.s)));
  }
  // The join must come before failure is read, since the other thread may still be writing to it
  // until then.
  download.join();
  ASSERT_FALSE(failure);
  EXPECT_EQ(stagedFile(file), data.after);
  EXPECT_TRUE(std::filesystem::is_empty(testing::pathsOf(*updater).stagedChunks()));
}

TEST_F(Download, ChunkThatNeverArrivesEndsTheRebuildWaitingForIt) {
  const TwoBuilds data;
  const Manifest manifest = testing::publish(server, {{"data.bin", data.after, true}});
  const std::vector<Chunk>& chunks = *manifest.files[0].c;
  ASSERT_GT(chunks.size(), 2u);
  // Answers every request for this chunk with 503, so trying again does not help. The rebuild that
  // waits for the chunk has to be woken by the failure; otherwise stage would hang instead of
  // reporting it within the 5 seconds checked below.
  server.always("files/" + chunks.back().h, {Answer::Kind::status, 503, ""});
  const auto started = std::chrono::steady_clock::now();
  try {
    engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
    FAIL() << "assembled";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "HTTP 503");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Nothing half-built is left.
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathsOf(*updater).stagedFiles()))
    ADD_FAILURE() << entry.path();
}

TEST_F(Download, AStagedPieceThatCannotBeReadFailsTheRebuildAndRemovesNothing) {
  const TwoBuilds data;
  const Manifest manifest = testing::publish(server, {{"data.bin", data.after, true}});
  const ManifestFile& file = manifest.files[0];
  // An earlier work file (of another build's file) whose last chunk was cut off.
  const std::string earlier(64, 'e');
  const auto placed = testing::placedChunks(file);
  // The file ends exactly where the last chunk would begin, but the record written with it still
  // lists that chunk. The earlier chunks read well, and only the last one finds no bytes.
  const std::string cut = data.after.substr(0, static_cast<std::size_t>(placed.back().first));
  testing::writeWork(testing::pathsOf(*updater).stagedChunks(), earlier, cut, placed);
  StagedObjects staged;
  // The index of staged chunks is made by hand, and rebuild is called without the planner, so that
  // the rebuild itself meets the unreadable piece. For a repeated digest, emplace keeps the first
  // place.
  for (const auto& [offset, chunk] : placed) staged.chunks.emplace(chunk.h, StagedChunk{earlier, offset});

  // The work file gets only the plain descriptor, so this owner has to outlive it.
  const UniqueFd chunksFolder = engine->staging.chunksFolder();
  WorkFile work(chunksFolder.get(), file.h, file.s, "work");
  const UniqueFd from = engine->staging.root().openRegular(RootPlaces::workFileName(earlier));
  // A failed read surfaces as a system error and not as a mismatch. A mismatch discards the parts,
  // while here nothing is known to be wrong with the chunks that can be read.
  EXPECT_THROW(engine->rebuilder.rebuild(
                   file, RootPlaces::appName(manifest) + "/" + file.p, piecesOf(file, {}, {}, staged), work,
                   [&](const StagedChunk&) { return from.get(); },
                   [](const Digest&) { FAIL() << "nothing is fetched"; }),
               std::system_error);
  EXPECT_EQ(readFile(testing::pathsOf(*updater).stagedChunks() / (earlier + ".part")), cut);
  // The first chunk is recorded twice because it was copied into the new work file before the read
  // of the last one failed.
  EXPECT_EQ(testing::recordedChunks(testing::pathsOf(*updater).stagedChunks()).count(file.c->front().h), 2u)
      << "the earlier record, and the new one's copy";
}

TEST_F(Download, FirstFinalFailureCancelsTheOthersAndCompletesNoFile) {
  const TwoBuilds data;
  const Manifest manifest = testing::publish(
      server, {{"a", "fails"}, {"b", "stalls 1"}, {"c", "stalls 2"}, {"d", "stalls 3"}, {"e", data.after, true}});
  server.always("files/" + manifest.files[0].h, {Answer::Kind::status, 503, ""});
  // These three are answered with a stall, so they are still open when the 503 for the first file
  // becomes final.
  for (int i = 1; i <= 3; ++i) server.always("files/" + manifest.files[i].h, {Answer::Kind::stall});
  // Every chunk of the big file is staged already (in an earlier work file of another
  // build's file): its rebuild may run while the others download, but a failed download
  // completes no file.
  testing::writeWork(testing::pathsOf(*updater).stagedChunks(), std::string(64, 'e'), data.after,
                     testing::placedChunks(manifest.files[4]));
  const auto started = std::chrono::steady_clock::now();
  try {
    engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
    FAIL() << "downloaded";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "HTTP 503");
  }
  // The stalled transfers were cancelled rather than left to time out: no retries of them
  // (on a slow machine the failure may even come before one of them was asked for).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  int stalled = 0;
  for (int i = 1; i <= 3; ++i) {
    // A second request would mean that a cancelled transfer had been tried again.
    EXPECT_LE(server.requests("files/" + manifest.files[i].h), 1);
    stalled += server.requests("files/" + manifest.files[i].h);
  }
  EXPECT_GE(stalled, 1) << "a stalled transfer was under way when the failure came";
  EXPECT_TRUE(std::filesystem::is_empty(testing::pathsOf(*updater).stagedFiles()));
  // What staging held is still there for the next run.
  for (const Chunk& chunk : *manifest.files[4].c) {
    EXPECT_TRUE(testing::recordedChunks(testing::pathsOf(*updater).stagedChunks()).contains(chunk.h));
  }
}

TEST_F(Download, ResumesWithOnlyWhatIsMissing) {
  const TwoBuilds data;
  const Manifest manifest =
      testing::publish(server, {{"a", "first"}, {"b", "second"}, {"c", "third"}, {"data.bin", data.after, true}});
  const std::string failing = "files/" + manifest.files[1].h;
  server.always(failing, {Answer::Kind::status, 500, ""});
  EXPECT_THROW(engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files)), LauncherError);

  // What the first call left staged, and how often each unit was asked for so far.
  std::vector<std::pair<Digest, std::filesystem::path>> units;
  // Whole files are followed by their place among the staged files. Chunks, added further down
  // with an empty path, have no file of their own and are looked up in the records instead.
  for (int i : {0, 1, 2})
    units.emplace_back(manifest.files[i].h, testing::pathsOf(*updater).stagedFiles() / manifest.files[i].h.hex());
  std::map<Digest, int> before;
  std::set<Digest> staged;
  for (const auto& [h, path] : units) {
    before[h] = server.requests("files/" + h);
    if (std::filesystem::exists(path)) staged.insert(h);
  }
  const auto recorded = testing::recordedChunks(testing::pathsOf(*updater).stagedChunks());
  for (const Chunk& chunk : *manifest.files[3].c) {
    units.emplace_back(chunk.h, std::filesystem::path());
    before[chunk.h] = server.requests("files/" + chunk.h);
    if (recorded.contains(chunk.h)) staged.insert(chunk.h);
  }
  // How far the first call gets depends on timing. If it had staged nothing, the comparison at the
  // end would say nothing about resuming.
  ASSERT_FALSE(staged.empty());

  // Takes the failing answer back, so the server now delivers this file.
  server.always(failing, {});
  // The new engine shares no memory with the first one, so whatever it does not fetch again it
  // must have found on disk.
  auto second = makeParts();
  second->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  for (const ManifestFile& file : manifest.files) EXPECT_TRUE(second->staging.isStaged(file)) << file.p;
  // Nothing the first call staged is fetched again; everything else exactly once more.
  for (const auto& [h, path] : units) {
    // A unit staged by the first call keeps its old count. Another one, such as the failing file,
    // goes up by exactly one: asked for n times before, it now stands at n + 1.
    EXPECT_EQ(server.requests("files/" + h), before[h] + (staged.contains(h) ? 0 : 1)) << h;
  }
}

TEST_F(Download, AnHttp11ServerGetsFourTransfersAtATime) {
  std::vector<SourceFile> sources;
  for (int i = 0; i < 12; ++i) sources.push_back({"f" + std::to_string(i), "file " + std::to_string(i)});
  const Manifest manifest = testing::publish(server, sources);
  for (const ManifestFile& file : manifest.files) {
    // Each answer takes 150 ms, so transfers overlap long enough for the peak to show. With twelve
    // files waiting, a higher limit than four would be seen as well as a lower one.
    server.always("files/" + file.h, Answer(Answer::Kind::stall, 200, "", std::chrono::milliseconds(150)));
  }
  engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  for (const ManifestFile& file : manifest.files) EXPECT_EQ(server.requests("files/" + file.h), 1) << file.p;
  EXPECT_EQ(server.peakConcurrent(), 4);
}

TEST_F(Download, ChunkSharedByTwoFilesIsFetchedOnce) {
  const std::string shared = testing::randomText(5'000'000, 11);
  // The shared 5,000,000 bytes start at offset 0 in one file and at 3,000,000 in the other, so a
  // common chunk has to be written at a different place in each.
  const std::string first = shared + testing::randomText(3'000'000, 12);
  const std::string second = testing::randomText(3'000'000, 13) + shared;
  const Manifest manifest = testing::publish(server, {{"one.bin", first, true}, {"two.bin", second, true}});
  engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  EXPECT_EQ(stagedFile(manifest.files[0]), first);
  EXPECT_EQ(stagedFile(manifest.files[1]), second);
  for (const ManifestFile& file : manifest.files) {
    for (const Chunk& chunk : *file.c) EXPECT_EQ(server.requests("files/" + chunk.h), 1);
  }
}

TEST_F(Download, AChunkRepeatedInsideAFileIsFetchedOnceAndLandsAtEveryPlace) {
  const std::string block = testing::randomText(3'000'000, 14);
  const std::string content = block + block + block;
  const Manifest manifest = testing::publish(server, {{"repeats.bin", content, true}});
  const ManifestFile& file = manifest.files[0];
  std::map<Digest, int> uses;
  for (const Chunk& chunk : *file.c) ++uses[chunk.h];
  // Makes sure that the chunking did find a repeat in the three equal blocks; without one the test
  // would show nothing.
  ASSERT_TRUE(std::any_of(uses.begin(), uses.end(), [](const auto& use) { return use.second > 1; }));
  engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  // Compared as a plain condition, so a failure does not print two strings of 9,000,000 bytes.
  EXPECT_TRUE(stagedFile(file) == content);
  for (const auto& [digest, count] : uses) EXPECT_EQ(server.requests("files/" + digest), 1) << count << " uses";
}

// A run cut short after a chunked file was whole in its work file: the next plan counts
// that file by its chunks, a chunk repeated inside it once, and fetches nothing for it.
TEST_F(Download, AWorkFileLeftCompleteCountsByItsChunksEachOnce) {
  const std::string block = testing::randomText(3'000'000, 14);
  const Manifest manifest = testing::publish(server, {{"repeats.bin", block + block + block, true}, {"z", "later"}});
  const ManifestFile& file = manifest.files[0];
  std::map<Digest, std::int64_t> distinct;
  // A repeated digest overwrites its own entry with the same size, so the sum below counts each
  // chunk once. It must come out below the file's size, or the plan's figure could not tell the
  // two ways of counting apart.
  for (const Chunk& chunk : *file.c) distinct[chunk.h] = chunk.s;
  std::int64_t once = 0;
  for (const auto& [digest, size] : distinct) once += size;
  ASSERT_LT(once, file.s);

  // Stopped once every chunk lies in the work file, while the last file still stalls.
  server.always("files/" + manifest.files[1].h, {Answer::Kind::stall});
  std::stop_source stop;
  std::thread download([&] {
    EXPECT_THROW(engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files), {}, stop.get_token()),
                 Cancelled);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The records are counted by place and not by digest, so this waits until every repeat of a
  // chunk has been written too.
  while (testing::recordedChunks(testing::pathsOf(*updater).stagedChunks()).size() < file.c->size() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.request_stop();
  download.join();
  // The file is whole in its work file but must not be staged yet; otherwise the second plan would
  // find it as a staged file and not by its chunks.
  ASSERT_FALSE(std::filesystem::exists(testing::pathsOf(*updater).stagedFiles() / file.h.hex()));

  server.always("files/" + manifest.files[1].h, {});
  {
    // Clears the first run's log, since planLine returns the first plan it finds. The lock is the
    // one that guards the event list the engine reports into.
    std::lock_guard lock(eventsMutex);
    events.clear();
  }
  const int before = server.totalRequests();
  auto second = makeParts();
  second->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
  // Only "later" with its 5 bytes is still to be fetched, hence one download and, below, one
  // request.
  EXPECT_EQ(planLine(),
            "plan: 2 files to update; 1 downloads, 5 bytes; reused from installed files 0 bytes; "
            "already staged " +
                std::to_string(once) + " bytes");
  EXPECT_EQ(server.totalRequests() - before, 1);
  EXPECT_EQ(stagedFile(file), block + block + block);
}

// A chunked file whose chunks do not add up to its digest, beside a unit that comes late:
// the late unit is still fetched, and progress reaches its end, before the mismatch is
// what the download reports.
TEST_F(Download, EveryUnitIsFetchedBeforeAMismatchEndsTheDownload) {
  const TwoBuilds data;
  const std::string late(500, 'l');
  Manifest manifest = testing::publish(server, {{"data.bin", data.after, true}, {"late", late}});
  manifest.files[0].h = std::string(64, 'c');
  // The delay of 300 ms leaves time for the mismatch to turn up while this unit is still on its
  // way.
  server.always("files/" + manifest.files[1].h, Answer(Answer::Kind::stall, 200, "", std::chrono::milliseconds(300)));
  try {
    engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
    FAIL() << "assembled";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "data.bin: rebuilt file did not match, its parts will be downloaded again");
  }
  EXPECT_EQ(server.requests("files/" + manifest.files[1].h), 1);
  EXPECT_EQ(stagedFile(manifest.files[1]), late);
  // All content is received although the download fails: 12,000,000 bytes of chunks and 500 of the
  // late file, so the last log line reads 12000500 of 12000500 bytes.
  const std::int64_t total = data.after.size() + late.size();
  EXPECT_EQ(engine->transport.receivedBytes(), total);
  EXPECT_EQ(logLines().back(), "progress 100% (" + std::to_string(total) + " of " + std::to_string(total) + " bytes)");
}

TEST_F(Download, AUnitThatFailsForGoodIsTheErrorWhateverARebuildFound) {
  const TwoBuilds data;
  Manifest manifest = testing::publish(server, {{"data.bin", data.after, true}, {"broken", "never comes"}});
  // Two failures are in play: a rebuilt file that cannot match its digest and a unit that cannot
  // be fetched. Whichever is found first, the failed fetch must be the one reported, because the
  // mismatch only counts once all units have arrived.
  manifest.files[0].h = std::string(64, 'c');
  server.always("files/" + manifest.files[1].h, Answer(Answer::Kind::status, 503, "", std::chrono::milliseconds(0)));
  try {
    engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
    FAIL() << "assembled";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "HTTP 503");
  }
}

// The first of two chunked files does not match and is rebuilt last (one of its chunks
// comes late); the second, rebuilt first, shares chunks with it. The second is not
// staged ahead of the first's failure, and the shared chunks are forgotten with the
// first's, so the next run fetches them again; the second's own chunks stay.
TEST_F(Download, FilesCompleteInOrderAndAMismatchForgetsItsChunksEverywhere) {
  const std::string shared = testing::randomText(5'000'000, 21);
  const std::string own = testing::randomText(3'000'000, 22);
  Manifest manifest = testing::publish(server, {{"first.bin", shared + testing::randomText(3'000'000, 23), true},
                                                {"second.bin", own + shared, true}});
  manifest.files[0].h = std::string(64, 'c');
  const ManifestFile& first = manifest.files[0];
  const ManifestFile& second = manifest.files[1];
  // The last chunk of the first file reaches into the random tail that the second file lacks.
  // Holding it back for 400 ms delays only the first file, so the second can be whole in its work
  // file before it.
  server.always("files/" + first.c->back().h, Answer(Answer::Kind::stall, 200, "", std::chrono::milliseconds(400)));
  try {
    engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files));
    FAIL() << "assembled";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "first.bin: rebuilt file did not match, its parts will be downloaded again");
  }
  // The second file has nothing wrong with it, yet it is not staged either, since files are
  // completed in the manifest's order and the first one failed.
  EXPECT_TRUE(std::filesystem::is_empty(testing::pathsOf(*updater).stagedFiles()));
  std::set<Digest> firstChunks;
  for (const Chunk& chunk : *first.c) firstChunks.insert(chunk.h);
  std::set<Digest> kept;
  for (const auto& [digest, place] : testing::recordedChunks(testing::pathsOf(*updater).stagedChunks()))
    kept.insert(digest);
  std::set<Digest> expected;
  for (const Chunk& chunk : *second.c) {
    // Chunks that both files use are left out, even though the second file's work file held them
    // as well: a mismatch forgets a digest in every record that names it.
    if (!firstChunks.contains(chunk.h)) expected.insert(chunk.h);
  }
  ASSERT_FALSE(expected.empty());
  // The first check makes sure that some chunks belong to the second file alone, and this one that
  // it has others in common with the first. Without both kinds the final comparison would prove
  // less than it seems to.
  ASSERT_LT(expected.size(), second.c->size());
  EXPECT_EQ(kept, expected);
}

}  // namespace
}  // namespace quill
