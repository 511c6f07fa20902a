#include "engine/sources/change_pack_target.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "engine/sources/carrier_fault.h"
#include "support/change_pack_game.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// The members' bytes written to a target in pieces of `step` (all at once when 0): what
// it kept, whom it told, and what `keep` threw.
struct Cut {
  std::map<std::size_t, std::vector<std::uint8_t>> kept;
  std::vector<std::size_t> told;
  std::vector<char> marked;
  std::string fault;  // the kind `keep` threw, if any
};

Cut cut(const testing::ChangePackGame& game, std::span<const std::uint8_t> bytes, std::size_t step,
        std::set<std::size_t> failing = {}) {
  testing::KeptPieces pieces;
  const UnitTargets targets = pieces.targets(std::move(failing));
  Cut result;
  result.marked.assign(game.fetch().changed.size(), 0);
  std::mutex telling;
  SharedBudget room(ChangePackTarget::decodingRoom, ChangePackTarget::decodingMost);
  ChangePackTarget target(
      game.fetch(), targets,
      [&](std::size_t unit) {
        std::lock_guard lock(telling);
        result.told.push_back(unit);
      },
      result.marked, game.root(), room);
  if (step == 0) step = std::max<std::size_t>(bytes.size(), 1);
  for (std::size_t at = 0; at < bytes.size(); at += step)
    target.write(bytes.subspan(at, std::min(step, bytes.size() - at)));
  try {
    target.keep();
  } catch (const CarrierFault& fault) {
    result.fault = fault.kind();
  }
  result.kept = pieces.kept();
  return result;
}

std::vector<std::size_t> unitsBut(std::size_t count, std::set<std::size_t> left) {
  std::vector<std::size_t> units;
  for (std::size_t i = 0; i < count; ++i) {
    if (!left.contains(i)) units.push_back(i);
  }
  return units;
}

// Every kind of member (patch, frame, the piece as it is), however the bytes come: at
// once, in pieces that cut members apart, byte by byte for a small pack.
TEST(ChangePackTarget, KeepsEveryMemberAsItsPieceHoweverItsBytesCome) {
  const testing::TempDir dir;
  const testing::ChangePackGame game(dir.path(), 24, 3000);
  for (const std::size_t step : {std::size_t{0}, std::size_t{4093}, std::size_t{100}, std::size_t{1}}) {
    SCOPED_TRACE(step);
    const Cut result = cut(game, game.members(), step);
    EXPECT_EQ(result.fault, "");
    ASSERT_EQ(result.kept.size(), game.pieces().size());
    for (const auto& [unit, bytes] : result.kept) EXPECT_EQ(bytes, game.pieces()[unit]) << "unit " << unit;
    EXPECT_THAT(result.told, UnorderedElementsAreArray(unitsBut(24, {})));
    EXPECT_THAT(result.marked, ElementsAreArray(std::vector<char>(24, 1)));
  }
}

// A member that is not its piece, or whose installed reference cannot be read, is not
// kept and names the pack's fault; the first such member in the pack names it, whichever
// finished first. The others are kept all the same.
TEST(ChangePackTarget, KeepsTheGoodMembersAndNamesTheFirstFault) {
  // Members 0, 1, 2, 3, 10 are patches, 4 and 9 frames of their own, 6 a piece as it is.
  struct Case {
    const char* name;
    std::set<std::size_t> wrong;       // members whose piece digest is another
    std::set<std::size_t> unreadable;  // members whose installed reference is gone
    const char* fault;
  };
  const std::vector<Case> cases = {
      {"a wrong member", {3}, {}, "wrong"},         {"a wrong frame of a whole piece", {4}, {}, "wrong"},
      {"a wrong piece as it is", {6}, {}, "wrong"}, {"an unreadable reference", {}, {2}, "reference"},
      {"a wrong member first", {1}, {10}, "wrong"}, {"an unreadable reference first", {9}, {1}, "reference"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const testing::TempDir dir;
    testing::ChangePackGame game(dir.path(), 16, 2000);
    for (const std::size_t member : testCase.wrong) game.pack().members[member].piece = game.pack().members[0].piece;
    for (const std::size_t member : testCase.unreadable) std::filesystem::remove(game.installedPath(member));
    std::set<std::size_t> failed = testCase.wrong;
    failed.insert(testCase.unreadable.begin(), testCase.unreadable.end());
    const Cut result = cut(game, game.members(), 0);
    EXPECT_EQ(result.fault, testCase.fault);
    EXPECT_THAT(result.told, UnorderedElementsAreArray(unitsBut(16, failed)));
    for (const std::size_t member : failed) {
      EXPECT_FALSE(result.kept.contains(member)) << "member " << member;
      EXPECT_EQ(result.marked[member], 0) << "member " << member;
    }
  }
}

// Bytes that end inside a member: the members before it are kept, and the pack is short.
TEST(ChangePackTarget, AShortPackKeepsTheMembersItHoldsWhole) {
  const testing::TempDir dir;
  const testing::ChangePackGame game(dir.path(), 12, 2000);
  const ChangeMember& eighth = *game.fetch().changed[8].member;
  const Cut result = cut(game, game.members().first(static_cast<std::size_t>(eighth.offset + eighth.s / 2)), 1000);
  EXPECT_EQ(result.fault, "short");
  EXPECT_THAT(result.told, UnorderedElementsAreArray(unitsBut(8, {})));
}

// A target that cannot write (a full disk) fails the write with its error, once the
// other members have been kept and told of.
TEST(ChangePackTarget, ADiskFailurePassesThroughAfterTheOtherMembers) {
  const testing::TempDir dir;
  const testing::ChangePackGame game(dir.path(), 16, 2000);
  testing::KeptPieces pieces;
  const UnitTargets targets = pieces.targets({5});
  std::vector<char> marked(16);
  std::mutex telling;
  std::vector<std::size_t> told;
  SharedBudget room(ChangePackTarget::decodingRoom, ChangePackTarget::decodingMost);
  ChangePackTarget target(
      game.fetch(), targets,
      [&](std::size_t unit) {
        std::lock_guard lock(telling);
        told.push_back(unit);
      },
      marked, game.root(), room);
  try {
    target.write(game.members());
    FAIL() << "the full disk was not reported";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device);
  }
  EXPECT_THAT(told, UnorderedElementsAreArray(unitsBut(16, {5})));
  EXPECT_EQ(pieces.kept().size(), 15u);
}

}  // namespace
}  // namespace quill
