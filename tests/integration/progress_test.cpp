#include <gmock/gmock.h>

#include <chrono>
#include <mutex>
#include <regex>

#include "engine/run/update_run.h"
#include "support/engine_fixture.h"
#include "support/extended_store.h"
#include "support/published_build.h"

namespace quill {
namespace {

using testing::Answer;
using ::testing::SizeIs;
using testing::SourceFile;

// A download's progress events, each with the moment it came.
class Progress : public testing::EngineTest {
 protected:
  struct Seen {
    std::chrono::steady_clock::time_point at;
    std::int64_t done;
    std::int64_t total;
    double fraction;
  };

  std::unique_ptr<Updater> timedUpdater(UpdaterOptions options) {
    const EventSink sink = collecting();
    return std::make_unique<Updater>(std::move(options),
                                     UpdaterEvents{[this, sink](const UpdateEvent& event) {
                                                     if (event.progress && event.bytesDone && event.bytesTotal) {
                                                       std::lock_guard lock(seenMutex);
                                                       seen.push_back({std::chrono::steady_clock::now(),
                                                                       *event.bytesDone, *event.bytesTotal,
                                                                       *event.progress});
                                                     }
                                                     sink.emit(event);
                                                   },
                                                   sink.note},
                                     testing::terminalHandOver());
  }

  // What every download's progress promises, whatever the line did.
  void expectSteadyProgress() {
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_GE(seen[i].done, seen[i - 1].done) << "event " << i;
      EXPECT_GE(seen[i].fraction, seen[i - 1].fraction) << "event " << i;
      EXPECT_LE(seen[i].done, seen[i].total) << "event " << i;
      if (i + 1 < seen.size()) {
        EXPECT_LT(seen[i].fraction, 1.0) << "event " << i << " of " << seen.size();
      }
    }
    EXPECT_EQ(seen.back().fraction, 1.0);
    EXPECT_EQ(seen.back().done, seen.back().total);
    const auto lines = linesStarting("progress ");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 11u);
    const std::string total = std::to_string(seen.back().total);
    EXPECT_EQ(lines.front(), "progress 0% (0 of " + std::to_string(seen.front().total) + " bytes)");
    EXPECT_EQ(lines.back(), "progress 100% (" + total + " of " + total + " bytes)");
    const std::regex form(R"(progress (0|[1-9]0|100)% \(\d+ of \d+ bytes\))");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
  }

  // Options under which no transfer in these tests times out, however busy the machine:
  // every fault here ends its transfer at once, and a retry would cross bytes twice.
  UpdaterOptions patientOptions() {
    UpdaterOptions options = testOptions();
    options.http.idleLimit = std::chrono::seconds(30);
    return options;
  }

  std::mutex seenMutex;
  std::vector<Seen> seen;
};

TEST_F(Progress, MovesAsBytesArriveOnASlowLine) {
  // One file of 1.5 MiB at 1 MiB/s: a unit that takes a second and a half to arrive.
  const Manifest manifest =
      testing::publish(server, {{"Contents/Resources/data.bin", testing::randomText(1'572'864, 3)}});
  UpdaterOptions options = testOptions();
  options.http.maxBytesPerSecond = 1 << 20;
  options.progressInterval = std::chrono::milliseconds(100);
  updater = timedUpdater(options);
  ASSERT_EQ(updater->run(), Outcome::ready());

  expectSteadyProgress();
  const std::int64_t total = manifest.files[0].s;
  EXPECT_EQ(seen.back().total, total);
  const auto between =
      std::count_if(seen.begin(), seen.end(), [&](const Seen& each) { return each.done > 0 && each.done < total; });
  EXPECT_GE(between, 5) << "the bar moved while the unit's bytes arrived";
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LE(seen[i].at - seen[i - 1].at, std::chrono::seconds(1)) << "a gap before event " << i;
  }
}

// A game whose pieces all have compressed copies or packs, published with the extension.
std::vector<SourceFile> compressibleGame() {
  std::vector<SourceFile> sources{{"Contents/MacOS/Quillmoor", testing::wordyText(300'000, 1), false, true},
                                  {"data/world.pak", testing::wordyText(6'000'000, 2), true}};
  for (int i = 0; i < 6; ++i)
    sources.push_back({"sounds/s" + std::to_string(i) + ".ogg", testing::wordyText(20'000, 10 + i)});
  return sources;
}

TEST_F(Progress, CountsWhatCrossedWhenEveryAddedObjectIsMissing) {
  const testing::ExtendedStore store = testing::publishExtended(server, compressibleGame());
  for (const auto& [name, object] : store.objects) server.always("files/" + name, Answer(Answer::Kind::status, 404));
  updater = timedUpdater(patientOptions());
  ASSERT_EQ(updater->run(), Outcome::ready());

  expectSteadyProgress();
  EXPECT_THAT(linesStarting("retry "), ::testing::IsEmpty());
  // Every piece came plain after its carrier's 404: the progress ends at the bytes that
  // crossed, not at what the carriers would have cost.
  EXPECT_EQ(seen.back().total, updater->receivedBytes() - updater->manifestBytes());
}

TEST_F(Progress, ACopyCutOffMidwayCountsWhatItBrought) {
  const testing::ExtendedStore store = testing::publishExtended(server, compressibleGame());
  ASSERT_FALSE(store.extension.copies.empty());
  const auto& [piece, copy] = *store.extension.copies.begin();
  server.always("files/" + copy.h, Answer(Answer::Kind::shortBody));
  updater = timedUpdater(patientOptions());
  ASSERT_EQ(updater->run(), Outcome::ready());

  expectSteadyProgress();
  EXPECT_THAT(linesStarting("retry "), ::testing::IsEmpty());
  // The half of the copy that arrived crossed the network, and so did its piece, plain.
  const std::int64_t crossed = updater->receivedBytes() - updater->manifestBytes();
  EXPECT_EQ(seen.back().total, crossed);
  std::int64_t pieceSize = 0;
  for (const ManifestFile& file : store.manifest.files) {
    if (file.h == piece) pieceSize = file.s;
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) {
      if (chunk.h == piece) pieceSize = chunk.s;
    }
  }
  ASSERT_GT(pieceSize, 0);
  EXPECT_EQ(seen.front().total - copy.s + copy.s / 2 + pieceSize, crossed);
}

}  // namespace
}  // namespace quill
