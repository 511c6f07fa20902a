/*
 * Checks how planTransfer picks a way for each needed unit (whole piece, copy, patch, pack of
 * files or pack of changes) and what that costs on the wire. Small builders make the store's
 * extension from one-character names, and Game and Installed give the manifest and what is already
 * held. Three parameter suites run through one test body; the single tests after it cover refused
 * patches and packs, a pack's deliveries and downloads begun earlier. In every plan a unit is
 * known by its index, and packs are numbered on from units.size().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/plans/transfer_plan.h"

namespace quill {
namespace {

using ::testing::ElementsAreArray;

// Repeats one character to a full digest, so equal characters mean the same object throughout the
// tables. Refusal messages show its first 12 characters.
Digest digestOf(char c) { return Digest(std::string(64, c)); }

// Six files: a..e small, f chunked; packs and copies by table.
struct Game {
  // Units are pointers to these entries or to f's chunks, so a Game has to outlive the units made
  // from it. Chunk 1 is 200 bytes and chunk 2 is 100, together the 300 of f.
  std::vector<ManifestFile> files{
      {"a", 100, digestOf('a'), {}, {}},
      {"b", 100, digestOf('b'), {}, {}},
      {"c", 100, digestOf('c'), {}, {}},
      {"d", 100, digestOf('d'), {}, {}},
      {"e", 5000, digestOf('e'), {}, {}},
      {"f", 300, digestOf('f'), {}, std::vector<Chunk>{{digestOf('1'), 200}, {digestOf('2'), 100}}},
  };
};

// What the installed game holds: an earlier chunk '7' of f (250 bytes), and e's earlier
// file, digest '8'.
struct Installed {
  InstalledChunks chunks{{"f", ChunkIndex{{digestOf('7'), ChunkSpan{0, 250}}}}};
  std::unordered_map<std::string, Stamp> files{{"e", Stamp{digestOf('8'), 4000, 1.5}}};
  InstalledPieces pieces() const { return {chunks, files, "Quillmoor.app"}; }
};

// One case of the table. In `order`, an index below the number of units is a unit and the rest are
// packs: with a, b and e needed, {3, 2} is the first pack and then e alone.
struct Row {
  const char* name;
  std::vector<std::size_t> needed;  // files whose units are planned (chunks of f: 5 = both)
  StoreExtension extension;
  std::vector<std::size_t> order;  // pieces handed out; packs after the units
  std::int64_t wireTotal;
  std::int64_t packedFiles;
  std::int64_t changedPieces = 0;
};

class TransferPlanTable : public ::testing::TestWithParam<Row> {};

TEST_P(TransferPlanTable, ChoosesTheWayOfEachUnit) {
  const Game game;
  const Row& row = GetParam();
  std::vector<Unit> units;
  for (const std::size_t i : row.needed) {
    // A chunked file adds a unit for each chunk, so needing {0, 1, 4, 5} gives five units and the
    // first pack has index 5.
    if (game.files[i].chunked()) {
      for (const Chunk& chunk : *game.files[i].c) units.emplace_back(&chunk);
    } else {
      units.emplace_back(&game.files[i]);
    }
  }
  const Installed installed;
  // The extension is passed by pointer, but a row always has one: the row without an extension
  // passes an empty one, not null.
  const TransferPlan plan = planTransfer(units, game.files, &row.extension, installed.pieces());
  EXPECT_THAT(plan.order, ElementsAreArray(row.order));
  EXPECT_EQ(plan.wireTotal, row.wireTotal);
  EXPECT_EQ(plan.packedFiles, row.packedFiles);
  // Each piece handed out costs one request, a pack as much as a single file.
  EXPECT_EQ(plan.requests, std::ssize(row.order));
  EXPECT_EQ(plan.changedPieces, row.changedPieces);
  // A pack's piece decodes to all its files, needed or not; a pack of changes' to the
  // bytes its members lie in.
  for (std::size_t k = 0; k < plan.packs.size(); ++k) {
    // This is the decoded size, not the wire size: a pack of a to d has 400 bytes here, though the
    // table may give it 150 on the wire.
    std::int64_t bytes = plan.packs[k].changes != nullptr ? plan.packs[k].changes->decodedSize() : 0;
    for (const PackMember& member : plan.packs[k].members) bytes += member.file->s;
    EXPECT_EQ(plan.pieces[units.size() + k].s, bytes);
  }
}

// Each run is a first index in the manifest and a count, so {0, 4} is a to d and {3, 1} is d
// alone. `size` is what the pack costs on the wire.
StoreExtension packOf(std::vector<FileRun> runs, std::int64_t size) {
  StoreExtension extension;
  extension.packs.push_back({digestOf('3'), size, true, std::move(runs)});
  return extension;
}

// Offers a copy of e, named 5, and one of chunk 1, named 6, with the sizes given.
StoreExtension copies(std::int64_t forE, std::int64_t forChunk) {
  StoreExtension extension;
  extension.copies[digestOf('e')] = {digestOf('5'), forE};
  extension.copies[digestOf('1')] = {digestOf('6'), forChunk};
  return extension;
}

// A piece may be listed more than once; its patches are then kept in the order of the list, and a
// ChangeMember names one by its index there. A copyOfE of zero offers no copy.
StoreExtension patches(std::vector<std::pair<char, StoredPatch>> list, std::int64_t copyOfE = 0) {
  StoreExtension extension;
  for (auto& [piece, patch] : list) extension.patches[digestOf(piece)].push_back(std::move(patch));
  if (copyOfE > 0) extension.copies[digestOf('e')] = {digestOf('5'), copyOfE};
  return extension;
}

// The references are the digests the patch is made against; the plan may use it only when the
// installed game holds them.
StoredPatch patch(char name, std::int64_t size, std::vector<char> references) {
  StoredPatch made{digestOf(name), size, {}};
  for (const char reference : references) made.references.push_back(digestOf(reference));
  return made;
}

// A pack of changes of the members given (piece, place, size, patch), its size the
// end of the last, beside patches of e (400 bytes, against e's earlier file) and of
// chunk 1 (30 bytes, against the installed chunk 7, or `chunkReference`).
StoreExtension changes(std::vector<ChangeMember> members, char chunkReference = '7') {
  StoreExtension extension = patches({{'e', patch('0', 400, {'8'})}, {'1', patch('9', 30, {chunkReference})}});
  // Read before the members are moved away below, and the list must not be empty. A last member at
  // 560 with 30 bytes gives a pack of 590.
  const std::int64_t size = members.back().offset + members.back().s;
  extension.changes.push_back({digestOf('4'), size, false, std::move(members)});
  return extension;
}
// `patch` is an index into the piece's own patches in the extension; without it the member carries
// the changed file itself.
ChangeMember member(char piece, std::int64_t offset, std::int64_t size, std::optional<std::int64_t> patch = {}) {
  return {digestOf(piece), offset, size, patch};
}

// In the first row the units are a, b, e, chunk 1 and chunk 2, so the pack is piece 5; it costs
// 590 and chunk 2 comes alone for 100. In the second row the pack's 560 bytes are more than twice
// the 200 that a and b cost by themselves. Where chunk 1's patch refers to 2, which is not
// installed, the chunk leaves the pack and comes whole for 200, its own patch being no more use.
INSTANTIATE_TEST_SUITE_P(
    ChangePacks, TransferPlanTable,
    ::testing::Values(
        Row{"APackOfChangesCarriesPatchesAndChangedFilesInPlaceOfTheFirst", {0, 1, 4, 5},
            changes({member('a', 0, 100), member('b', 100, 60), member('e', 160, 400, 0), member('1', 560, 30, 0)}),
            {5, 4}, 590 + 100, 0, 4},
        Row{"APackOfChangesMoreThanTwiceTheNeededBytesIsNot", {0, 1},
            changes({member('a', 0, 100), member('b', 100, 60), member('e', 160, 400, 0)}), {0, 1}, 200, 0},
        Row{"OneMemberNeededIsNoReasonToTakeIt", {0}, changes({member('a', 0, 100), member('b', 100, 60)}), {0}, 100, 0},
        Row{"AMemberWhoseReferencesAreNotHeldComesAlone", {0, 1, 5},
            changes({member('a', 0, 100), member('b', 100, 60), member('1', 160, 30, 0)}, '2'), {4, 2, 3},
            190 + 200 + 100, 0, 2},
        Row{"AMemberOfAPieceNotNeededIsPassedOver", {0, 1},
            changes({member('a', 0, 100), member('c', 100, 50), member('b', 150, 60)}), {2}, 210, 0, 2},
        Row{"AUnitInAPackOfChangesGoesInNoPackOfFiles", {0, 1, 2, 3}, [] {
              // Each builder returns a whole extension, so the packs of a second one are moved
              // over to have both kinds at once.
              StoreExtension both = changes({member('a', 0, 100), member('b', 100, 60)});
              both.packs = packOf({{0, 4}}, 150).packs;
              return both;
            }(), {4, 5}, 160 + 150, 2, 2}),  // c and d still come in theirs
    [](const auto& param) { return std::string(param.param.name); });

// A patch counts only if its references are held in the right form: chunk digest 7 for a chunk,
// the earlier file's digest 8 for a file. Among three patches of chunk 1 the one of 10 bytes
// refers to 2, a new piece, so the 20-byte one wins over the 30: 20 + 100 in all. A copy of 300
// beats a patch of 400. In the last row e has its patch and leaves the pack to a and b, so
// packedFiles is 2.
INSTANTIATE_TEST_SUITE_P(
    Patches, TransferPlanTable,
    ::testing::Values(
        Row{"HeldReferencesMakeAPatchOfAChunkAndOfAFile", {4, 5},
            patches({{'1', patch('9', 30, {'7'})}, {'e', patch('0', 400, {'8'})}}), {0, 1, 2}, 400 + 30 + 100, 0},
        Row{"ThePatchReferringToANewPieceIsPassedOver", {5}, patches({{'1', patch('9', 30, {'2'})}}), {0, 1}, 300, 0},
        Row{"AWholeFileDigestWhereAChunkIsMeantIsNotHeld", {5}, patches({{'1', patch('9', 30, {'8'})}}), {0, 1}, 300, 0},
        Row{"AFilePatchNeedsTheEarlierFilesOwnDigest", {4}, patches({{'e', patch('0', 400, {'7'})}}), {0}, 5000, 0},
        Row{"AFilePatchHasOneReference", {4}, patches({{'e', patch('0', 400, {'8', '8'})}}), {0}, 5000, 0},
        Row{"TheSmallestHeldPatchWins", {5},
            patches({{'1', patch('9', 30, {'7'})}, {'1', patch('0', 10, {'2'})}, {'1', patch('3', 20, {'7'})}}),
            {0, 1}, 20 + 100, 0},
        Row{"APatchNoSmallerThanTheCopyIsNotTaken", {4}, patches({{'e', patch('0', 400, {'8'})}}, 300), {0}, 300, 0},
        Row{"APatchedFileGoesInNoPack", {0, 1, 4}, [] {
              // The pack spans all of a to e, so only the patch can be what keeps e out of it.
              StoreExtension both = packOf({{0, 5}}, 300);
              both.patches = patches({{'e', patch('0', 400, {'8'})}}).patches;
              return both;
            }(), {3, 2}, 300 + 400, 2}),
    [](const auto& param) { return std::string(param.param.name); });

// The limit for a pack is twice the needed bytes, the limit included: a and b need 200, so 400 is
// taken and 401 is not. A single needed file comes alone even when the pack, at 50 bytes, is
// smaller than its 100. A copy must be strictly smaller than its piece, so 5000 for the 5000 bytes
// of e is not used.
INSTANTIATE_TEST_SUITE_P(
    Rows, TransferPlanTable,
    ::testing::Values(Row{"NoExtensionIsThePlainPlan", {0, 1, 4, 5}, {}, {0, 1, 2, 3, 4}, 100 + 100 + 5000 + 300, 0},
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
  // The run {1, 2} is b and c, so both packs hold b.
  extension.packs.push_back({digestOf('4'), 150, true, {{1, 2}}});
  const std::vector<Unit> units{&game.files[0], &game.files[1], &game.files[2]};
  const Installed installed;
  const TransferPlan plan = planTransfer(units, game.files, &extension, installed.pieces());
  // b went to the first pack, so the second pack would carry c alone.
  EXPECT_THAT(plan.order, ElementsAreArray({3, 2}));
  EXPECT_EQ(plan.packedFiles, 2);
}

TEST(TransferPlan, PatchesThatAreWrongAsTheyStandArePassedOverOnceForEachKind) {
  const Game game;
  const Installed installed;
  // The first four patches of chunk 1 each break another rule, and the fourth is refused at
  // exactly the chunk's 200 bytes. The patch of chunk 2 has no references, a fault already
  // reported, so it adds no fifth message.
  const StoreExtension extension = patches({{'1', patch('9', 30, {})},
                                            {'1', patch('0', 30, {'7', '7'})},
                                            {'1', patch('3', 30, {'1'})},
                                            {'1', patch('4', 200, {'7'})},
                                            {'2', patch('5', 30, {})}});
  const std::vector<Unit> units{&(*game.files[5].c)[0], &(*game.files[5].c)[1]};
  const TransferPlan plan = planTransfer(units, game.files, &extension, installed.pieces());
  EXPECT_EQ(plan.patchCount, 0);
  const std::string chunk = std::string(12, '1');
  EXPECT_THAT(plan.refusedPatches,
              ElementsAreArray({"patch of " + chunk + " passed over: it has no references",
                                "patch of " + chunk + " passed over: it names a reference twice",
                                "patch of " + chunk + " passed over: it refers to its own piece",
                                "patch of " + chunk + " passed over: not smaller than its piece"}));
}

TEST(TransferPlan, AUnitInAPackOfChangesKeepsItsOwnWayForWhenThePackFails) {
  const Game game;
  const Installed installed;
  // The pack's 530 bytes hold e's patch, chunk 1's patch and the whole of a, in that order. Chunk
  // 2 is left out and gets a copy of 60, so one unit travels outside the pack.
  StoreExtension extension = changes({member('e', 0, 400, 0), member('1', 400, 30, 0), member('a', 430, 100)});
  extension.copies[digestOf('2')] = {digestOf('6'), 60};
  const std::vector<Unit> units{&game.files[0], &game.files[4], &(*game.files[5].c)[0], &(*game.files[5].c)[1]};
  const TransferPlan plan = planTransfer(units, game.files, &extension, installed.pieces());
  // Stops the test here if there is no pack, since packs[0] is read next.
  ASSERT_EQ(plan.packs.size(), 1u);
  std::vector<std::pair<std::size_t, std::int64_t>> deliveries;
  for (const PackFetch::Delivery& delivery : plan.packs[0].deliveries())
    deliveries.emplace_back(delivery.unit, delivery.alone);
  // Deliveries follow the members' order, not the units'. The second number is what the unit would
  // cost by itself: 400 and 30 by patch, 100 for a whole.
  EXPECT_THAT(deliveries, ElementsAreArray({std::pair<std::size_t, std::int64_t>{1, 400}, {2, 30}, {0, 100}}));
  EXPECT_NE(plan.patchOf(1), nullptr) << "its patch, should the pack fail";
  EXPECT_EQ(plan.patchCount, 0) << "the line counts what crosses alone";
  EXPECT_EQ(plan.copyCount, 1);
  EXPECT_EQ(plan.wireTotal, 530 + 60);
}

// A fault in the layout refuses the whole pack, while a fault in one member drops that member
// alone. The third pack overlaps like the first, so its message is not repeated.
TEST(TransferPlan, PacksOfChangesAndMembersThatBreakTheRulesArePassedOverOnceForEachKind) {
  const Game game;
  const Installed installed;
  StoreExtension extension = changes({member('a', 0, 100), member('b', 50, 60)});  // overlapping
  extension.changes.push_back(
      {digestOf('5'), 100, false, {member('a', 0, 100), member('b', 100, 60)}});  // past its end
  extension.changes.push_back(
      {digestOf('6'), 150, false, {member('c', 0, 50), member('d', 40, 100)}});  // overlapping too
  // The places fit here (400 + 101 = 501, 501 + 99 = 600), so only members fail: e names patch 5
  // but has just the one at index 0, and b's 101 bytes exceed its 100.
  extension.changes.push_back(
      {digestOf('7'), 600, false, {member('e', 0, 400, 5), member('b', 400, 101), member('a', 501, 99)}});
  const std::vector<Unit> units{&game.files[0], &game.files[1], &game.files[2], &game.files[3], &game.files[4]};
  const TransferPlan plan = planTransfer(units, game.files, &extension, installed.pieces());
  EXPECT_THAT(
      plan.refusedPacks,
      ElementsAreArray({"pack of changes " + std::string(12, '4') + " passed over: its members overlap",
                        "pack of changes " + std::string(12, '5') + " passed over: a member runs past the pack"}));
  EXPECT_THAT(plan.refusedPatches,
              ElementsAreArray({"member " + std::string(12, 'e') + " of pack of changes " + std::string(12, '7') +
                                    " passed over: it names no patch of its piece",
                                "member " + std::string(12, 'b') + " of pack of changes " + std::string(12, '7') +
                                    " passed over: larger than its piece"}));
  // The last pack would carry `a` alone: every piece comes one by one.
  EXPECT_EQ(plan.changePacks, 0);
  EXPECT_THAT(plan.order, ElementsAreArray({0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

// Bytes kept from an earlier run are taken off the cost, and they also steer the choice. A begun
// unit goes on as the plain piece: e with 1000 bytes kept costs 4000, although a patch of 400 is
// offered. A begun copy, patch or pack competes with what it still costs: the patch of 1000 with
// 500 kept beats the copy of 900.
TEST(TransferPlan, WhatAnEarlierRunBeganCostsOnlyItsRest) {
  struct Case {
    const char* name;
    std::vector<const ManifestFile*> needed;  // whole files, or f for its two chunks
    StoreExtension extension;
    // Keyed by the unit's index in the plan, so {1, 40} for f means 40 bytes of chunk 2.
    std::unordered_map<std::size_t, std::int64_t> kept;  // bytes, by unit
    std::vector<std::size_t> order;
    std::int64_t wireTotal;
    // Keyed by the name of the copy, patch or pack that was begun. The default lets rows without
    // one leave it out.
    std::unordered_map<char, std::int64_t> keptObjects = {};  // bytes, by the object's name
  };
  const Game game;
  const auto& files = game.files;
  const std::vector<Case> cases = {
      {"a begun file with a copy and a patch",
       {&files[4]},
       [] {
         StoreExtension both = copies(900, 50);
         both.patches = patches({{'e', patch('0', 400, {'8'})}}).patches;
         return both;
       }(),
       {{0, 1000}},
       {0},
       5000 - 1000},
      {"a begun chunk with a copy, beside its sibling's copy",
       {&files[5]},
       copies(900, 50),
       {{1, 40}},
       {0, 1},
       50 + 100 - 40},
      {"a begun file leaves the pack that would carry it",
       {&files[0], &files[1], &files[2], &files[3]},
       packOf({{0, 4}}, 150),
       {{0, 30}},
       {0, 4},
       100 - 30 + 150},
      {"a begun copy", {&files[4]}, copies(900, 50), {}, {0}, 900 - 400, {{'5', 400}}},
      {"a begun patch, chosen over the copy for what it still costs",
       {&files[4]},
       [] {
         StoreExtension both = copies(900, 50);
         both.patches = patches({{'e', patch('0', 1000, {'8'})}}).patches;
         return both;
       }(),
       {},
       {0},
       1000 - 500,
       {{'0', 500}}},
      {"a begun pack",
       {&files[0], &files[1], &files[2], &files[3]},
       packOf({{0, 4}}, 150),
       {},
       {4},
       150 - 100,
       {{'3', 100}}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    std::vector<Unit> units;
    for (const ManifestFile* file : item.needed) {
      if (!file->chunked()) {
        units.emplace_back(file);
        continue;
      }
      for (const Chunk& chunk : *file->c) units.emplace_back(&chunk);
    }
    std::unordered_map<std::size_t, KeptPrefix> kept;
    // Only the byte count differs from row to row; the expected totals are worked out from it.
    for (const auto& [unit, bytes] : item.kept) kept.emplace(unit, KeptPrefix{"part", 0, bytes, digestOf('9')});
    std::unordered_map<Digest, KeptPrefix> keptObjects;
    for (const auto& [name, bytes] : item.keptObjects) {
      keptObjects.emplace(digestOf(name), KeptPrefix{"part", 0, bytes, digestOf('9')});
    }
    const Installed installed;
    const TransferPlan plan = planTransfer(units, game.files, &item.extension, installed.pieces(), kept, keptObjects);
    EXPECT_THAT(plan.order, ElementsAreArray(item.order));
    EXPECT_EQ(plan.wireTotal, item.wireTotal);
    // A kept prefix holds bytes of the piece itself, so a begun unit must have neither a copy nor
    // a patch, whose bytes would not continue it.
    for (const auto& [unit, bytes] : item.kept) {
      EXPECT_EQ(plan.copies[unit], nullptr);
      EXPECT_EQ(plan.patchOf(unit), nullptr);
    }
  }
}

}  // namespace
}  // namespace quill
