/*
 * Checks how slow or silent transfers are judged and what follows from it. The first test feeds
 * made-up courses and line figures straight to paceOf, so it needs no waiting. The second lets a
 * real CarrierWatch transfer outlast a short grace and expects its check to throw. The third
 * counts given-up transfers until the watch turns to plain ones for the rest.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/sources/carrier_fault.h"
#include "engine/sources/carrier_watch.h"

namespace quill {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct PaceCase {
  const char* name;
  TransferCourse course;
  LineShown line;
  Pace expected;
  // Last and defaulted, so that only the cases about a rate limit spell it out; the others run
  // with 0.
  std::int64_t rateLimit = 0;
};

// A decimal megabyte, kept as an integer: MB / 10 is 100,000 and 5 * MB / 2 is 2,500,000.
constexpr std::int64_t MB = 1'000'000;

TEST(CarrierWatch, JudgesATransferByThePaceTheLineShows) {
  // Several cases sit on both sides of one limit. With a first-byte wait of 100 ms and nothing
  // moving, 150 ms of silence is keeping and 250 ms is stalled, around the limit of 200 ms; once
  // the line moves, 350 ms and 450 ms lie around 400 ms. Other pairs repeat the same figures and
  // change only the rate limit or the first-byte wait, to show that this alone turns the verdict.
  const std::vector<PaceCase> cases{
      {"within its grace", {milliseconds(50), milliseconds(50), 0}, {microseconds(1'000), 0, 0}, Pace::keeping},
      {"nothing moves, within two first-byte waits",
       {milliseconds(150), milliseconds(150), 0},
       {milliseconds(100), 0, 0},
       Pace::keeping},
      {"nothing moves, past two first-byte waits",
       {milliseconds(250), milliseconds(250), 0},
       {milliseconds(100), 0, 0},
       Pace::stalled},
      {"the line moves, within four first-byte waits",
       {milliseconds(350), milliseconds(350), 0},
       {milliseconds(100), 40 * MB, 10 * MB},
       Pace::keeping},
      {"the line moves, past four first-byte waits",
       {milliseconds(450), milliseconds(450), 0},
       {milliseconds(100), 40 * MB, 10 * MB},
       Pace::stalled},
      {"nothing moves and nothing came",
       {milliseconds(150), milliseconds(150), 0},
       {microseconds(1'000), 0, 0},
       Pace::stalled},
      {"nothing moves and it trickles",
       {milliseconds(1'000), milliseconds(240), 4},
       {microseconds(1'000), 16, 4},
       Pace::slow},
      {"a line below the least rate, this one alike",
       {milliseconds(1'000), milliseconds(10), 1'000},
       {microseconds(1'000), 4'000, 1'000},
       Pace::slow},
      {"the same under a rate limit that allows it",
       {milliseconds(1'000), milliseconds(10), 1'000},
       {microseconds(1'000), 4'000, 1'000},
       Pace::keeping,
       32'000},
      {"its turn came, the line moves, nothing of it did",
       {milliseconds(500), milliseconds(500), 0},
       {microseconds(1'000), 40 * MB, 10 * MB},
       Pace::stalled},
      {"a sixteenth of its share",
       {milliseconds(500), milliseconds(5), MB / 10},
       {microseconds(1'000), 40 * MB, 10 * MB},
       Pace::slow},
      {"its share",
       {milliseconds(500), milliseconds(5), 2 * MB},
       {microseconds(1'000), 10 * MB, 5 * MB / 2},
       Pace::keeping},
      {"streams answered in turn: its turn has not come",
       {milliseconds(500), milliseconds(500), 0},
       {microseconds(1'000), 3 * MB, MB / 10, false},
       Pace::keeping},
      {"a slow even line",
       {milliseconds(2'000), milliseconds(50), 40'000},
       {microseconds(1'000), 160'000, 40'000},
       Pace::keeping},
      {"no byte for the idle limit",
       {milliseconds(6'000), milliseconds(5'000), MB},
       {microseconds(1'000), 2 * MB, MB},
       Pace::stalled},
      {"under a rate limit, the plain idle limit",
       {milliseconds(6'000), milliseconds(5'000), MB},
       {microseconds(1'000), 2 * MB, MB},
       Pace::keeping,
       1 * MB},
      {"four first-byte waits longer than the idle limit hold",
       {milliseconds(6'000), milliseconds(5'000), MB},
       {milliseconds(2'000), 2 * MB, MB},
       Pace::keeping},
  };
  for (const PaceCase& each : cases) {
    // Everything but the rate limit stays at the HttpSettings defaults, so changing a default
    // there can turn a verdict here.
    HttpSettings limits;
    limits.maxBytesPerSecond = each.rateLimit;
    EXPECT_EQ(paceOf(each.course, each.line, limits), each.expected) << each.name;
  }
}

TEST(CarrierWatch, ATransferOnALineWhereNothingMovesIsStalledOnceItsGraceIsOver) {
  HttpSettings limits;
  limits.extensionGrace = milliseconds(20);
  CarrierWatch watch(limits, microseconds(0));
  const auto transfer = watch.begin(1'000, nullptr);
  // sleep_for may wake late but not early, so the 20 ms grace is over by the time of the check,
  // even on a busy machine.
  std::this_thread::sleep_for(milliseconds(40));
  try {
    transfer->check();
    // Records the failure without leaving the test, so the check after the catch still runs.
    ADD_FAILURE() << "not given up";
  } catch (const CarrierFault& fault) {
    EXPECT_EQ(fault.kind(), "stalled");
    EXPECT_TRUE(CarrierWatch::paceFault(fault));
    // rfind from position 0 finds the text only at the very start, which leaves the wording after
    // it open.
    EXPECT_EQ(std::string(fault.what()).rfind("stalled: no byte for ", 0), 0u) << fault.what();
  }
  // A carrier fault of another kind must not count as one of pace.
  EXPECT_FALSE(CarrierWatch::paceFault(CarrierFault("short", "shorter than its piece")));
}

TEST(CarrierWatch, TheRestComesPlainOnceAFewHaveBeenGivenUp) {
  CarrierWatch watch(HttpSettings{}, microseconds(0));
  // Runs one time fewer than stallsBeforePlain: were that 3, the loop would give up twice and the
  // call after it would be the third, the one that tips the watch.
  for (int given = 1; given < CarrierWatch::stallsBeforePlain; ++given) {
    EXPECT_FALSE(watch.gaveUp());
    EXPECT_FALSE(watch.plainOnly());
  }
  EXPECT_TRUE(watch.gaveUp()) << "the one that sends the rest plain";
  EXPECT_TRUE(watch.plainOnly());
  // gaveUp returns true only at the moment of the change, while plainOnly stays true from then on.
  EXPECT_FALSE(watch.gaveUp()) << "said once";
  EXPECT_TRUE(watch.plainOnly());
}

}  // namespace
}  // namespace quill
