#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/transfer_plan.h"

namespace quill {
namespace {

using ::testing::ElementsAreArray;

Digest digestOf(char c) { return Digest(std::string(64, c)); }

// Six files: a..e small, f chunked; packs and copies by table.
struct Game {
  std::vector<ManifestFile> files{
      {"a", 100, digestOf('a'), {}, {}}, {"b", 100, digestOf('b'), {}, {}}, {"c", 100, digestOf('c'), {}, {}},
      {"d", 100, digestOf('d'), {}, {}}, {"e", 5000, digestOf('e'), {}, {}},
      {"f", 300, digestOf('f'), {}, std::vector<Chunk>{{digestOf('1'), 200}, {digestOf('2'), 100}}},
  };
};

struct Row {
  const char* name;
  std::vector<std::size_t> needed;  // files whose units are planned (chunks of f: 5 = both)
  StoreExtension extension;
  std::vector<std::size_t> order;  // pieces handed out; packs after the units
  std::int64_t wireTotal;
  std::int64_t packedFiles;
};

class TransferPlanTable : public ::testing::TestWithParam<Row> {};

TEST_P(TransferPlanTable, ChoosesTheWayOfEachUnit) {
  const Game game;
  const Row& row = GetParam();
  std::vector<Unit> units;
  for (const std::size_t i : row.needed) {
    if (game.files[i].chunked()) {
      for (const Chunk& chunk : *game.files[i].c) units.emplace_back(&chunk);
    } else {
      units.emplace_back(&game.files[i]);
    }
  }
  const TransferPlan plan = planTransfer(units, game.files, &row.extension);
  EXPECT_THAT(plan.order, ElementsAreArray(row.order));
  EXPECT_EQ(plan.wireTotal, row.wireTotal);
  EXPECT_EQ(plan.packedFiles, row.packedFiles);
  EXPECT_EQ(plan.requests, std::ssize(row.order));
  // A pack's piece decodes to all its files, needed or not.
  for (std::size_t k = 0; k < plan.packs.size(); ++k) {
    std::int64_t bytes = 0;
    for (const PackMember& member : plan.packs[k].members) bytes += member.file->s;
    EXPECT_EQ(plan.pieces[units.size() + k].s, bytes);
  }
}

StoreExtension packOf(std::vector<FileRun> runs, std::int64_t size) {
  StoreExtension extension;
  extension.packs.push_back({digestOf('3'), size, true, std::move(runs)});
  return extension;
}

StoreExtension copies(std::int64_t forE, std::int64_t forChunk) {
  StoreExtension extension;
  extension.copies[digestOf('e')] = {digestOf('5'), forE};
  extension.copies[digestOf('1')] = {digestOf('6'), forChunk};
  return extension;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TransferPlanTable,
    ::testing::Values(
        Row{"NoExtensionIsThePlainPlan", {0, 1, 4, 5}, {}, {0, 1, 2, 3, 4}, 100 + 100 + 5000 + 300, 0},
        Row{"APackTakesThePlaceOfItsFirstNeededFile", {0, 1, 2, 3}, packOf({{0, 4}}, 150), {4}, 150, 4},
        Row{"OneNeededFileComesAlone", {2}, packOf({{0, 4}}, 50), {0}, 100, 0},
        Row{"APackTwiceTheNeededBytesIsStillTaken", {0, 1}, packOf({{0, 4}}, 400), {2}, 400, 2},
        Row{"APackMoreThanTwiceTheNeededBytesIsNot", {0, 1}, packOf({{0, 4}}, 401), {0, 1}, 200, 0},
        Row{"RunsNeedNotTouch", {0, 3, 4}, packOf({{0, 1}, {3, 1}}, 120), {3, 2}, 120 + 5000, 2},
        Row{"CopiesReplaceTheirPieces", {4, 5}, copies(900, 50), {0, 1, 2}, 900 + 50 + 100, 0},
        Row{"ACopyNoSmallerThanItsPieceIsNotUsed", {4}, copies(5000, 50), {0}, 5000, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TransferPlan, AFileTwoPacksHoldIsTakenFromTheFirst) {
  const Game game;
  StoreExtension extension = packOf({{0, 2}}, 150);
  extension.packs.push_back({digestOf('4'), 150, true, {{1, 2}}});
  const std::vector<Unit> units{&game.files[0], &game.files[1], &game.files[2]};
  const TransferPlan plan = planTransfer(units, game.files, &extension);
  // b went to the first pack, so the second pack would carry c alone.
  EXPECT_THAT(plan.order, ElementsAreArray({3, 2}));
  EXPECT_EQ(plan.packedFiles, 2);
}

}  // namespace
}  // namespace quill
