/*
 * Checks how single objects are fetched by digest, verified and handed to a target, with the
 * retries around them. The tests mostly skip the update run and call fetchPieces directly with a
 * queue, a source and a factory for targets. An attempt writes into its target, and the target's
 * keep makes the result last, so a failed attempt leaves nothing behind. The fixture's server
 * holds one object of 100,000 characters, and the tests script bad answers for it.
 */
#include <gmock/gmock.h>

#include "engine/core/launcher_error.h"
#include "engine/run/update_run.h"
#include "engine/sources/connection_lane.h"
#include "engine/staging/staged_file_target.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/english_texts.h"
#include "support/published_build.h"
#include "support/root_paths.h"
#include "texts/texts.h"

namespace quill {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::PartsOnRoot;

// Plain objects with retries and mirrors, as a download fetches its pieces.
class ObjectSources : public testing::EngineTest {
 protected:
  ObjectSources() {
    content = testing::randomText(100'000, 1);
    file = testing::entryFor({"data.bin", content});
    server.put("files/" + file.h, content);
    // These tests fetch without an update run before them, so the folder the staged files go into
    // is made here.
    std::filesystem::create_directories(testing::pathsOf(*updater).stagedFiles());
  }
  // One whole file into staging through `source` (the download's, by default).
  static void fetchOne(PartsOnRoot& parts, const ManifestFile& one, std::stop_token stop = {},
                       ObjectSource* source = nullptr) {
    // The unit holds a pointer to the file entry, so the entry must outlive the fetch.
    const std::vector<Unit> pieces{&one};
    UnitQueue queue(pieces.size());
    // The targets get the bare descriptor and do not own it, so this must stay open until
    // fetchPieces has returned.
    const UniqueFd folder = parts.staging.filesFolder();
    KeptParts kept;
    const UnitTargets targets = [&](std::size_t) {
      return std::make_unique<StagedFileTarget>(folder.get(), one.h, one.s, kept, 0);
    };
    fetchPieces(
        parts.transport, source != nullptr ? *source : parts.objects, toFetch(pieces), queue, targets,
        [](std::size_t) {}, stop);
  }
  // The engine is looked up at the call, so a test that has put its own parts there fetches
  // through those.
  void fetchOne(std::stop_token stop = {}) { fetchOne(*engine, file, stop); }

  std::string staged() const { return readFile(testing::pathsOf(*updater).stagedFiles() / file.h.hex()); }
  std::vector<std::string> retryDetails() {
    std::vector<std::string> details;
    for (const auto& event : eventsSnapshot()) {
      if (event.detail) details.push_back(*event.detail);
    }
    return details;
  }

  std::string content;
  ManifestFile file;
};

TEST_F(ObjectSources, StagesTheVerifiedBody) {
  fetchOne();
  EXPECT_EQ(staged(), content);
  EXPECT_FALSE(std::filesystem::exists(testing::pathsOf(*updater).stagedFiles() / (file.h + ".tmp")));
  EXPECT_EQ(engine->transport.receivedBytes(), file.s);
  EXPECT_TRUE(eventsSnapshot().empty());
}

TEST_F(ObjectSources, FourAttemptsThenTheLastError) {
  server.always("files/" + file.h, {Answer::Kind::status, 404, "missing"});
  try {
    fetchOne();
    FAIL() << "fetched";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "HTTP 404");
  }
  EXPECT_EQ(server.requests("files/" + file.h), 4);
  EXPECT_THAT(retryDetails(),
              ElementsAre(testing::english.retrying(1), testing::english.retrying(2), testing::english.retrying(3)));
  // The log names an object by the first 12 hex digits of its digest.
  const std::string shortDigest = file.h.hex().substr(0, 12);
  EXPECT_THAT(logLines(),
              ElementsAre("retry 1 for " + shortDigest + ": HTTP 404", "retry 2 for " + shortDigest + ": HTTP 404",
                          "retry 3 for " + shortDigest + ": HTTP 404"));
  // The body of each error page counts as received: four attempts at the 7 bytes of "missing" make
  // 28.
  EXPECT_EQ(engine->transport.receivedBytes(), 4 * 7);
  EXPECT_FALSE(std::filesystem::exists(testing::pathsOf(*updater).stagedFiles() / file.h.hex()));
}

TEST_F(ObjectSources, BadAnswersAreRetriedUntilAGoodOne) {
  struct Case {
    const char* name;
    Answer answer;
    std::string logged;  // what the retry line says of it
  };
  const std::string damaged = "file arrived damaged";
  // The corrupt body has the right length, so only its digest gives it away. The endless one has
  // to be cut off once it passes the 100,000 bytes of the unit. The error page is longer than that
  // too, yet must be reported by its status and not as a damaged file.
  const std::vector<Case> cases = {
      {"corrupt body of the right length", {Answer::Kind::corrupt}, damaged},
      {"body that never ends", {Answer::Kind::endless}, damaged},
      {"error page longer than the unit", {Answer::Kind::status, 500, std::string(300'000, 'e')}, "HTTP 500"},
      {"short body", {Answer::Kind::shortBody}, ""},
      {"dropped connection", {Answer::Kind::drop}, ""},
      {"stall", {Answer::Kind::stall}, ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    {
      // The lock is needed because events can arrive from other threads. Clearing them also
      // empties the log lines, so each case can expect exactly one.
      std::lock_guard lock(eventsMutex);
      events.clear();
    }
    // Without this the file staged by the previous case could pass for the result of this one.
    std::filesystem::remove(testing::pathsOf(*updater).stagedFiles() / file.h.hex());
    // One bad answer is scripted, so the first retry gets the good body.
    server.script("files/" + file.h, {testCase.answer});
    fetchOne();
    EXPECT_EQ(staged(), content);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("retry 1 for " + file.h.hex().substr(0, 12) + ": " + testCase.logged));
  }
}

TEST_F(ObjectSources, ReplacesAStaleStagedFile) {
  testing::writeFile(testing::pathsOf(*updater).stagedFiles() / file.h.hex(), std::string("stale"));
  fetchOne();
  EXPECT_EQ(staged(), content);
}

// Keeps what it is given in memory, and says whether it was kept.
class MemoryTarget : public UnitTarget {
 public:
  // The string is held by reference and must outlive the target. Bytes gather in the target's own
  // buffer and reach that string only through keep, so what a failed attempt wrote is dropped with
  // its target.
  explicit MemoryTarget(std::string& kept) : kept_(kept) {}
  void write(std::span<const std::uint8_t> bytes) override { bytes_.append(bytes.begin(), bytes.end()); }
  void keep() override { kept_ = bytes_; }

 private:
  std::string& kept_;
  std::string bytes_;
};

TEST_F(ObjectSources, ChunksComeFromTheSameFolderAndGoWhereTheirTargetSays) {
  const Chunk chunk{file.h, file.s};  // a chunk with the same bytes as the file
  // The first answer is damaged, so a second attempt is needed. A target used for both would hold
  // the bad bytes in front of the good ones.
  server.script("files/" + file.h, {{Answer::Kind::corrupt}});
  std::string kept;
  int attempts = 0;
  const std::vector<Unit> units{&chunk};
  UnitQueue queue(units.size());
  fetchPieces(
      engine->transport, engine->objects, toFetch(units), queue,
      [&](std::size_t) {
        ++attempts;
        return std::make_unique<MemoryTarget>(kept);
      },
      [](std::size_t) {});
  EXPECT_EQ(kept, content);
  EXPECT_EQ(attempts, 2) << "a new target for each attempt";
  // The target alone decides where the bytes go: nothing is staged, although the digest is that of
  // a file.
  EXPECT_TRUE(std::filesystem::is_empty(testing::pathsOf(*updater).stagedFiles()));
}

TEST_F(ObjectSources, CancelledDuringAPauseStopsAtOnce) {
  server.always("files/" + file.h, {Answer::Kind::status, 404, ""});
  UpdaterOptions patient = testOptions();
  // With pauses of a minute, a fetch that slept through its pause would break the 10 second bound
  // below.
  patient.retryDelays = {std::chrono::milliseconds(60'000), std::chrono::milliseconds(60'000),
                         std::chrono::milliseconds(60'000)};
  engine = makeParts(std::move(patient));
  std::stop_source stop;
  // The first retry line is logged before the pause that follows the failure, so waiting for it
  // puts the stop inside that pause. The single request counted at the end confirms it.
  std::jthread canceller([&] {
    while (logLines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(fetchOne(stop.get_token()), Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(server.requests("files/" + file.h), 1);
}

// Retries and mirrors wrap the plain source; alone it lets the first failure stand.
TEST_F(ObjectSources, ThePlainSourceAloneLetsAFailureStand) {
  server.always("files/" + file.h, {Answer::Kind::status, 404, ""});
  try {
    // This passes the source without its wrappers, where the other tests here use the one that
    // retries. One request and an empty log show that both the retries and their log lines come
    // from the wrapping.
    fetchOne(*engine, file, {}, &engine->plainObjects);
    FAIL() << "fetched";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "HTTP 404");
  }
  EXPECT_EQ(server.requests("files/" + file.h), 1);
  EXPECT_TRUE(logLines().empty());
}

}  // namespace
}  // namespace quill
