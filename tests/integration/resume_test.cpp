#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <thread>

#include "engine/core/launcher_error.h"
#include "platform/cancelled.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/extended_store.h"
#include "support/published_build.h"
#include "support/root_paths.h"
#include "support/symbolic_links.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using ::testing::ElementsAre;
using ::testing::Pair;

// Downloads on the fixture's root that stops and new runs cut short.
class CutRuns : public testing::EngineTest {
 protected:
  // The download of the test's build; `stop` ends it.
  virtual void stage(std::stop_token stop = {}) = 0;
  // The same root in a new run, its events only.
  void nextRun() {
    engine = makeParts();
    std::lock_guard lock(eventsMutex);
    events.clear();
  }
  void clearStaging() {
    fs::remove_all(paths.stagingDir());
    std::lock_guard lock(eventsMutex);
    events.clear();
  }
  // A download stopped once `arrived` more body bytes have come (the answers scripted
  // to hold the rest back by then), which must end it with Cancelled.
  void stageStoppedOnce(std::int64_t arrived) {
    const std::int64_t before = engine->transport.receivedBytes();
    std::stop_source stop;
    std::thread run([&] { EXPECT_THROW(stage(stop.get_token()), Cancelled); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine->transport.receivedBytes() < before + arrived && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.request_stop();
    run.join();
  }
  // The first `kept` bytes of `path`'s answer, the rest held back.
  void holdBackAfter(const std::string& path, std::int64_t kept) {
    server.script(path, {Answer::cutAfter(kept, std::chrono::seconds(20))});
  }

  const testing::RootPaths paths{root.path()};
};

// The piece whose transfer is cut: a whole file, or the first chunk of a chunked file
// (whose other chunks come as usual).
enum class Kind { wholeFile, chunk };

class Resume : public CutRuns, public ::testing::WithParamInterface<Kind> {
 protected:
  Resume() {
    if (GetParam() == Kind::wholeFile) {
      content = testing::randomText(300'000, 5);
      manifest = testing::publish(server, {{"data.bin", content}});
      piece = content;
      path = "files/" + manifest.files[0].h;
    } else {
      content = testing::randomText(3'000'000, 6);
      manifest = testing::publish(server, {{"data.bin", content, true}});
      const Chunk& first = manifest.files[0].c->front();
      piece = content.substr(0, static_cast<std::size_t>(first.s));
      path = "files/" + first.h;
    }
  }

  std::int64_t pieceSize() const { return static_cast<std::int64_t>(piece.size()); }
  std::int64_t fileSize() const { return manifest.files[0].s; }

  void stage(std::stop_token stop = {}) override {
    engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files), {}, stop);
  }
  // A run stopped once the piece's first `kept` bytes have come and the server holds
  // the rest back; every other piece has come whole by then.
  void stageStoppedAfter(std::int64_t kept) {
    holdBackAfter(path, kept);
    stageStoppedOnce(fileSize() - pieceSize() + kept);
  }
  std::string planLine() {
    const auto lines = linesStarting("plan: ");
    return lines.empty() ? std::string() : lines.front();
  }
  // The plan line of a run that fetches only the piece, from byte `from` on.
  std::string planFrom(std::int64_t from) const {
    return "plan: 1 files to update; 1 downloads, " + std::to_string(pieceSize() - from) +
           " bytes; reused from installed files 0 bytes; already staged " +
           std::to_string(fileSize() - pieceSize() + from) + " bytes";
  }
  std::string staged() const { return readFile(paths.stagedFiles() / manifest.files[0].h.hex()); }
  // Where the piece's first bytes wait between runs, and the record beside them.
  fs::path keptFile() const {
    return (GetParam() == Kind::wholeFile ? paths.stagedFiles() : paths.stagedChunks()) /
           (manifest.files[0].h + ".part");
  }
  fs::path keptRecord() const { return fs::path(keptFile()).replace_extension(".ranges"); }
  // What is left in staging/files beside the staged file.
  std::vector<std::string> besideStaged() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(paths.stagedFiles())) {
      if (entry.path().filename() != manifest.files[0].h.hex()) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string content;
  Manifest manifest;
  std::string piece;
  std::string path;
};

INSTANTIATE_TEST_SUITE_P(EachKind, Resume, ::testing::Values(Kind::wholeFile, Kind::chunk),
                         [](const ::testing::TestParamInfo<Kind>& kind) {
                           return kind.param == Kind::wholeFile ? "WholeFile" : "Chunk";
                         });

TEST_P(Resume, ARetryAfterACutAsksOnlyForTheRest) {
  for (const std::int64_t cut : {std::int64_t{1}, pieceSize() / 3, pieceSize() - 1}) {
    SCOPED_TRACE("cut after " + std::to_string(cut));
    clearStaging();
    const std::int64_t sentBefore = server.bytesSent(path);
    const std::size_t askedBefore = server.rangesAsked(path).size();
    server.script(path, {Answer::cutAfter(cut)});
    stage();
    EXPECT_EQ(staged(), content);
    EXPECT_EQ(server.bytesSent(path) - sentBefore, pieceSize()) << "every byte of the piece sent once";
    const auto asked = server.rangesAsked(path);
    ASSERT_EQ(asked.size(), askedBefore + 2);
    // The first attempt asks for the whole object; the retry names the tag it was given.
    EXPECT_THAT(std::vector(asked.begin() + static_cast<std::ptrdiff_t>(askedBefore), asked.end()),
                ElementsAre(Pair("", ""), Pair("bytes=" + std::to_string(cut) + "-", server.entityTag(path))));
    EXPECT_EQ(linesStarting("retry ").size(), 1u);
    EXPECT_THAT(besideStaged(), ::testing::IsEmpty());
  }
}

TEST_P(Resume, ARunStoppedMidPieceLeavesItsBytesForTheNextRun) {
  for (const std::int64_t cut : {std::int64_t{1}, pieceSize() / 2, pieceSize() - 1}) {
    SCOPED_TRACE("stopped after " + std::to_string(cut));
    clearStaging();
    stageStoppedAfter(cut);
    EXPECT_EQ(readFile(keptFile()).substr(0, static_cast<std::size_t>(cut)),
              piece.substr(0, static_cast<std::size_t>(cut)));

    nextRun();
    const std::int64_t sentBefore = server.bytesSent(path);
    stage();
    EXPECT_EQ(planLine(), planFrom(cut));
    EXPECT_EQ(staged(), content);
    EXPECT_EQ(server.bytesSent(path) - sentBefore, pieceSize() - cut);
    // A run's first answer gave no tag to this one: the object's known size guards it.
    EXPECT_THAT(server.rangesAsked(path).back(), Pair("bytes=" + std::to_string(cut) + "-", ""));
    EXPECT_THAT(besideStaged(), ::testing::IsEmpty());
  }
}

TEST_P(Resume, ARunWhosePieceFailsForGoodKeepsWhatCame) {
  const std::int64_t cut = pieceSize() / 4;
  // The line holds a while before it dies, so the other pieces are whole by the time the
  // run fails.
  server.script(path, {Answer::cutAfter(cut, std::chrono::milliseconds(500)),
                       {Answer::Kind::status, 503},
                       {Answer::Kind::status, 503},
                       {Answer::Kind::status, 503}});
  try {
    stage();
    FAIL() << "staged";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "HTTP 503");
  }
  // Error pages went nowhere: each retry asked for the same rest.
  const auto asked = server.rangesAsked(path);
  ASSERT_EQ(asked.size(), 4u);
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i].first, "bytes=" + std::to_string(cut) + "-");

  nextRun();
  stage();
  EXPECT_EQ(planLine(), planFrom(cut));
  EXPECT_EQ(staged(), content);
}

TEST_P(Resume, AnAnswerThatIsNotTheRestStartsThePieceOver) {
  const std::int64_t cut = pieceSize() / 2;
  struct Case {
    const char* name;
    Answer answer;
    int requests;  // for the piece in all
    bool damaged;  // a retry line says the piece came damaged
  };
  const std::vector<Case> cases = {
      {"a server that ignores ranges: the whole piece, taken from its first byte",
       {Answer::Kind::ignoreRange},
       2,
       false},
      {"a range that starts elsewhere", {Answer::Kind::wrongRange}, 3, false},
      {"a refused range", {Answer::Kind::refuseRange}, 3, false},
      {"more bytes than the range", {Answer::Kind::longRange}, 3, false},
      {"the range of another object's bytes", {Answer::Kind::otherBytes, 200, "manifest.json"}, 3, true},
  };
  // Another object as long as the piece, for its bytes to be sent instead.
  server.put("manifest.json", testing::randomText(piece.size(), 9));
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    clearStaging();
    const std::size_t askedBefore = server.rangesAsked(path).size();
    server.script(path, {Answer::cutAfter(cut), item.answer});
    stage();
    EXPECT_EQ(staged(), content);
    const auto asked = server.rangesAsked(path);
    ASSERT_EQ(asked.size(), askedBefore + static_cast<std::size_t>(item.requests));
    EXPECT_EQ(asked[askedBefore + 1].first, "bytes=" + std::to_string(cut) + "-");
    // Starting over asks for the whole object again.
    EXPECT_EQ(asked.back().first, item.requests == 2 ? "bytes=" + std::to_string(cut) + "-" : "");
    // Only the cut, and a damaged piece, are retries: a refused range starts over at once.
    const auto retries = linesStarting("retry ");
    ASSERT_EQ(retries.size(), item.damaged ? 2u : 1u);
    if (item.damaged) {
      EXPECT_THAT(retries.back(), ::testing::EndsWith(": file arrived damaged"));
    }
    EXPECT_THAT(besideStaged(), ::testing::IsEmpty());
  }
}

TEST_P(Resume, KeptBytesChangedBetweenRunsAreReadAgainBeforeTheyCount) {
  const std::int64_t cut = pieceSize() / 2;
  const fs::path elsewhere = root.path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& record)> change;
    bool prefixKept;  // the piece goes on from its kept bytes
    bool othersKept;  // the other chunks of the work file still count
  };
  const std::vector<Case> cases = {
      {"truncated",
       [&](const fs::path& file, const fs::path&) { fs::resize_file(file, static_cast<std::uintmax_t>(cut / 2)); },
       false, false},
      {"extended", [](const fs::path& file, const fs::path&) { std::ofstream(file, std::ios::app) << "more bytes"; },
       true, true},
      {"rewritten in place",
       [&](const fs::path& file, const fs::path&) {
         std::string bytes = readFile(file);
         bytes[static_cast<std::size_t>(cut / 2)] ^= 0x20;
         testing::writeFile(file, bytes);
       },
       false, true},
      {"a link to the same bytes in its place",
       [&](const fs::path& file, const fs::path&) {
         fs::rename(file, elsewhere);
         fs::create_symlink(elsewhere, file);
       },
       false, false},
      {"a folder in its place",
       [](const fs::path& file, const fs::path&) {
         fs::remove(file);
         fs::create_directory(file);
       },
       false, false},
      {"a record that is not one",
       [](const fs::path&, const fs::path& record) { testing::writeFile(record, "0 x y\n"); }, false, false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    if (std::string_view(item.name) == "a link to the same bytes in its place" && !testing::makesSymbolicLinks())
      continue;
    clearStaging();
    fs::remove(elsewhere);
    stageStoppedAfter(cut);
    item.change(keptFile(), keptRecord());
    const std::string linkTarget = fs::exists(elsewhere) ? readFile(elsewhere) : std::string();

    nextRun();
    stage();
    EXPECT_EQ(staged(), content);
    // A whole file has no other pieces.
    const std::int64_t fromBefore = (item.othersKept ? fileSize() - pieceSize() : 0) + (item.prefixKept ? cut : 0);
    EXPECT_THAT(planLine(), ::testing::EndsWith("already staged " + std::to_string(fromBefore) + " bytes"));
    EXPECT_EQ(server.rangesAsked(path).back().first, item.prefixKept ? "bytes=" + std::to_string(cut) + "-" : "");
    if (!linkTarget.empty()) {
      EXPECT_EQ(readFile(elsewhere), linkTarget) << "a link is never followed";
    }
  }
}

// A chunked file of many chunks, every connection at one of them.
class ResumeMany : public CutRuns {
 protected:
  void stage(std::stop_token stop = {}) override {
    engine->download.stage(RootPlaces::appName(manifest), listOf(manifest.files), {}, stop);
  }

  const std::string content = testing::randomText(12'000'000, 7);
  const Manifest manifest = testing::publish(server, {{"data.bin", content, true}});
};

TEST_F(ResumeMany, PiecesStoppedTogetherEachKeepWhatCame) {
  const std::vector<Chunk>& chunks = *manifest.files[0].c;
  ASSERT_GT(chunks.size(), 4u);
  // Each connection holds its first chunk half-fetched when the run stops.
  std::int64_t halves = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    holdBackAfter("files/" + chunks[i].h, chunks[i].s / 2);
    halves += chunks[i].s / 2;
  }
  stageStoppedOnce(halves);

  nextRun();
  stage();
  EXPECT_THAT(linesStarting("plan: "), ElementsAre("plan: 1 files to update; " + std::to_string(chunks.size()) +
                                                   " downloads, " + std::to_string(manifest.files[0].s - halves) +
                                                   " bytes; reused from installed files 0 bytes; already staged " +
                                                   std::to_string(halves) + " bytes"));
  EXPECT_EQ(engine->transport.receivedBytes(), manifest.files[0].s - halves);
  EXPECT_EQ(readFile(paths.stagedFiles() / manifest.files[0].h.hex()), content);
}

// A whole file that comes as its compressed copy, whose body is held before it is
// decoded: a run stopped mid-body keeps the body for the next.
class ResumeCopy : public CutRuns {
 protected:
  ResumeCopy() {
    store = testing::publishExtended(server, {{"data.bin", content}});
    copy = store.extension.copies.at(store.manifest.files[0].h);
    path = "files/" + copy.h;
  }
  void stage(std::stop_token stop = {}) override {
    engine->download.stage(RootPlaces::appName(store.manifest), listOf(store.manifest.files), {}, stop,
                           {&store.extension, store.manifest.files, noEarlier});
  }
  // A run stopped once the copy's first `kept` bytes have come and the rest is held back.
  void stageStoppedAfter(std::int64_t kept) {
    holdBackAfter(path, kept);
    stageStoppedOnce(kept);
  }
  std::string transferLine(std::int64_t wire) const {
    return "transfer: 1 requests, " + std::to_string(wire) +
           " bytes over the network; 1 compressed copies, 0 packs carrying 0 files, 0 patches of 0 bytes";
  }
  fs::path keptBody() const { return paths.stagedFiles() / (copy.h + ".part"); }
  std::string staged() const { return readFile(paths.stagedFiles() / store.manifest.files[0].h.hex()); }

  const std::string content = testing::wordyText(2'000'000, 3);
  const std::unordered_map<std::string, Stamp> noEarlier;
  testing::ExtendedStore store;
  StoredCopy copy;
  std::string path;
};

TEST_F(ResumeCopy, TheNextRunTakesUpTheBodyAndAsksForTheRest) {
  const std::int64_t cut = copy.s / 2;
  struct Case {
    const char* name;
    std::function<void()> change;  // to the kept body between the runs
    bool takenUp;
  };
  const std::vector<Case> cases = {
      {"as it was kept", [] {}, true},
      {"truncated", [&] { fs::resize_file(keptBody(), static_cast<std::uintmax_t>(cut / 2)); }, false},
      {"rewritten in place",
       [&] {
         std::string bytes = readFile(keptBody());
         bytes[static_cast<std::size_t>(cut / 2)] ^= 0x20;
         testing::writeFile(keptBody(), bytes);
       },
       false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    clearStaging();
    stageStoppedAfter(cut);
    EXPECT_EQ(readFile(keptBody()), store.objects.at(copy.h).substr(0, static_cast<std::size_t>(cut)));
    item.change();

    nextRun();
    const std::int64_t sentBefore = server.bytesSent(path);
    stage();
    EXPECT_EQ(staged(), content);
    EXPECT_THAT(linesStarting("transfer: "), ElementsAre(transferLine(item.takenUp ? copy.s - cut : copy.s)));
    EXPECT_EQ(server.rangesAsked(path).back().first, item.takenUp ? "bytes=" + std::to_string(cut) + "-" : "");
    EXPECT_EQ(server.bytesSent(path) - sentBefore, item.takenUp ? copy.s - cut : copy.s);
    EXPECT_EQ(server.requests("files/" + store.manifest.files[0].h), 0) << "no plain object";
    EXPECT_FALSE(fs::exists(keptBody()));
  }
}

TEST_F(ResumeCopy, AnAnswerThatIsNotTheRestOfTheBodyIsTheCopysFault) {
  const std::int64_t cut = copy.s / 2;
  struct Case {
    const char* name;
    Answer answer;
    const char* fault;  // the kind the fault line names, or none: the copy came whole
  };
  const std::vector<Case> cases = {
      {"a server that ignores ranges: the whole body", {Answer::Kind::ignoreRange}, nullptr},
      {"a range that starts elsewhere", {Answer::Kind::wrongRange}, "the rest of its kept bytes came as HTTP 206"},
      {"a refused range", {Answer::Kind::refuseRange}, "HTTP 416"},
      {"more bytes than the range", {Answer::Kind::longRange}, "longer than its declared size"},
      {"the range of another object's bytes", {Answer::Kind::otherBytes, 200, "manifest.json"}, "not a zstd frame"},
  };
  server.put("manifest.json", testing::randomText(static_cast<std::size_t>(copy.s), 9));
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    clearStaging();
    stageStoppedAfter(cut);
    nextRun();
    const int plainBefore = server.requests("files/" + store.manifest.files[0].h);
    server.script(path, {item.answer});
    stage();
    EXPECT_EQ(staged(), content);
    EXPECT_EQ(server.requests("files/" + store.manifest.files[0].h) - plainBefore, item.fault != nullptr ? 1 : 0);
    const auto faults = linesStarting("compressed copy of ");
    if (item.fault != nullptr) {
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_THAT(faults[0], ::testing::HasSubstr(": " + std::string(item.fault)));
    } else {
      EXPECT_THAT(faults, ::testing::IsEmpty());
    }
    EXPECT_FALSE(fs::exists(keptBody())) << "nothing of it kept";
  }
}

}  // namespace
}  // namespace quill
