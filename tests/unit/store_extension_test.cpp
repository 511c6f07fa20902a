/*
 * Checks the store extension carried inside a manifest's text, from encodeManifest through
 * readStoreExtension to the functions that look for faults. Reading judges form alone: it hands
 * back either an extension or, when there is something to report, a reason in "ignored". Rules
 * that need the build's files, a piece's size or the list of patches are judged afterwards, on an
 * extension that is already well formed. The tests lean on the order and sizes of the files in
 * build(), so a change there alters which runs, copies and packs are valid.
 */
#include <gmock/gmock.h>

#include <limits>
#include <tuple>

#include "formats/encode.h"
#include "formats/store_extension.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

// Sixty-four lower-case hexadecimal letters make a well-formed digest, and a different letter in
// each shows at once when two are mixed up. In build() a, b and f name files fetched whole, c
// names the chunked file, and d and e name its chunks. Tests use some of them again as names of
// copies, packs and patches.
const std::string a(64, 'a');
const std::string b(64, 'b');
const std::string c(64, 'c');
const std::string d(64, 'd');
const std::string e(64, 'e');
const std::string f(64, 'f');

// Four files: two small, one chunked in two, one larger than any carrier may decode to.
Manifest build() {
  Manifest manifest{"1", 7, std::nullopt, "Quillmoor.app", std::nullopt, {}, std::nullopt};
  // Runs in the tests count files from 0 in this order: "a" with 100 bytes, "b" with 50, "big",
  // then "huge". The chunks of "big" add up to its size, 10 + 20 = 30, and "huge" is over the
  // limit by a single byte.
  manifest.files = {ManifestFile{"a", 100, a, std::nullopt, std::nullopt},
                    ManifestFile{"b", 50, b, std::nullopt, std::nullopt},
                    ManifestFile{"big", 30, c, std::nullopt, std::vector<Chunk>{{d, 10}, {e, 20}}},
                    ManifestFile{"huge", largestCarriedPiece + 1, f, std::nullopt, std::nullopt}};
  return manifest;
}

// A manifest's text around an extension's.
std::string around(const std::string& extension) {
  // The extension must stand before "files", since the reader looks no further than that key. The
  // file list can stay empty because reading does not check digests or runs against it.
  return R"({"app":"Quillmoor.app","build":7,"extension":)" + extension + R"(,"files":[],"version":"1"})";
}

TEST(StoreExtension, WrittenBeforeTheFilesAndReadBackWhole) {
  StoreExtension extension;
  // A copy is listed under the digest of the piece it replaces and carries its own digest and
  // size. Both are smaller than their pieces, 60 against 100 bytes and 9 against 10, as
  // storeExtensionFault demands below.
  extension.copies = {{Digest(a), {Digest(c), 60}}, {Digest(d), {Digest(b), 9}}};
  // The run {0, 2} starts at file 0 and takes two files, so the pack holds 100 + 50 = 150 bytes. A
  // pack that is not compressed must state exactly that sum.
  extension.packs = {Pack{Digest(e), 150, false, {{0, 2}}}};
  const std::string text = encodeManifest(build(), &extension);
  EXPECT_LT(text.find("\"extension\""), text.find("\"files\""));
  const StoreExtensionRead read = readStoreExtension(text);
  // An empty "ignored" means there is nothing to complain of; it does not by itself mean that an
  // extension was found, so both are checked.
  EXPECT_EQ(read.ignored, "");
  ASSERT_TRUE(read.extension);
  EXPECT_EQ(*read.extension, extension);
  EXPECT_EQ(storeExtensionFault(*read.extension, build()), std::nullopt);
  EXPECT_EQ(packedSize(extension.packs.front(), build().files), 150);

  // Keys a later publisher may add are passed over.
  const auto later = readStoreExtension(around(R"({"copies":{},"later":{"x":[1]},"packs":[],"version":1})"));
  EXPECT_TRUE(later.extension && later.ignored.empty()) << later.ignored;
}

TEST(StoreExtension, WhatIsNotThereOrNotForUsIsNotUsed) {
  // Only the members before "files" are looked at.
  const auto after = readStoreExtension(R"({"app":"Q.app","files":[],"extension":{"version":7}})");
  EXPECT_FALSE(after.extension);
  EXPECT_EQ(after.ignored, "");
  const auto none = readStoreExtension(R"({"app":"Q.app","build":7,"files":[]})");
  EXPECT_FALSE(none.extension);
  EXPECT_EQ(none.ignored, "");
  // A text that is no JSON is the manifest decoder's to report.
  EXPECT_EQ(readStoreExtension("{\"extension\":").ignored, "");
  // Another version is not read further, whatever it holds.
  const auto other = readStoreExtension(around(R"({"copies":"anything","version":2})"));
  EXPECT_FALSE(other.extension);
  // The reason names the version and not the malformed "copies", although "copies" comes first in
  // the text. The version therefore has to be judged before any other member is.
  EXPECT_EQ(other.ignored, "store extension version 2 is not known here");
}

TEST(StoreExtension, AMalformedExtensionIsRefusedWithItsReason) {
  // A well-formed copy, for the cases whose fault lies in the key it is listed under.
  const std::string copy = "[\"" + c + "\",10]";
  // Members a case is not about are left out, which is no fault in itself. A digest of the right
  // length in upper case is refused just as "x" is, and fractions such as 1.5 and -0.5 are refused
  // and not rounded. An empty list of a pack's files counts as a missing one and shares its
  // message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "it is not an object"},
      {R"({"copies":{}})", "it has no version"},
      {R"({"version":1.5})", "its version is not a whole number"},
      {R"({"version":"1"})", "its version is not a whole number"},
      {R"({"copies":[],"version":1})", "\"copies\" is not an object"},
      {R"({"copies":{"x":)" + copy + R"(},"version":1})", "the piece a copy is listed under is not a digest"},
      {R"({"copies":{")" + std::string(64, 'A') + "\":" + copy + R"(},"version":1})",
       "the piece a copy is listed under is not a digest of 64 lower-case"},
      {R"({"copies":{")" + a + R"(":"x"},"version":1})", "a copy is not a list of its digest and size"},
      {R"({"copies":{")" + a + R"(":[]},"version":1})", "a copy has no digest"},
      {R"({"copies":{")" + a + R"(":[")" + c + R"("]},"version":1})", "a copy has no size"},
      {R"({"copies":{")" + a + R"(":[")" + std::string(64, 'C') + R"(",10]},"version":1})",
       "a copy's name is not a digest of 64 lower-case"},
      {R"({"copies":{")" + a + R"(":["../files",10]},"version":1})", "a copy's name is not a digest"},
      {R"({"copies":{")" + a + R"(":[")" + c + R"(",1.5]},"version":1})", "a copy's size is not a whole number"},
      {R"({"copies":{")" + a + R"(":[")" + c + R"(",10,1]},"version":1})", "a copy has more than its digest and size"},
      {R"({"packs":{},"version":1})", "\"packs\" is not a list"},
      {R"({"packs":[1],"version":1})", "a pack is not an object"},
      {R"({"packs":[{"f":[[0,1]],"s":5}],"version":1})", "a pack lacks its name, size or files"},
      {R"({"packs":[{"f":[],"h":")" + c + R"(","s":5}],"version":1})", "a pack lacks its name, size or files"},
      {R"({"packs":[{"f":[[0,1]],"h":")" + c + R"(","s":5,"z":1}],"version":1})",
       "a pack's \"z\" is not true or false"},
      {R"({"packs":[{"f":[0],"h":")" + c + R"(","s":5}],"version":1})", "a pack's run is not a list"},
      {R"({"packs":[{"f":[[0]],"h":")" + c + R"(","s":5}],"version":1})", "a pack's run has no count"},
      {R"({"packs":[{"f":[[0,1,2]],"h":")" + c + R"(","s":5}],"version":1})", "a pack's run has more than"},
      {R"({"packs":[{"f":[[0,-0.5]],"h":")" + c + R"(","s":5}],"version":1})", "a run's count is not a whole number"},
  };
  for (const auto& [extension, reason] : cases) {
    const StoreExtensionRead read = readStoreExtension(around(extension));
    // One bad entry costs the whole extension: nothing of it is handed back, even where the rest
    // could be read.
    EXPECT_FALSE(read.extension) << extension;
    EXPECT_THAT(read.ignored, HasSubstr("store extension is malformed: " + reason)) << extension;
  }
}

TEST(StoreExtension, AnExtensionThatBreaksARuleIsFoundOut) {
  // The copy is named b whatever piece it stands for, so these cases turn on the piece and the
  // size alone.
  const auto copyOf = [](const std::string& piece, std::int64_t size) {
    StoreExtension extension;
    extension.copies[Digest(piece)] = {Digest(b), size};
    return extension;
  };
  // Builds an extension with one pack and no copies, so a fault found can only come from the
  // pack's size, its compression or its runs.
  const auto packOf = [](std::vector<FileRun> runs, std::int64_t size, bool zstd = false) {
    StoreExtension extension;
    extension.packs.push_back({Digest(e), size, zstd, std::move(runs)});
    return extension;
  };
  // Two packs claim file 0. The rule against taking a file twice spans all packs, not just the
  // runs within one.
  StoreExtension twoPacks = packOf({{0, 1}}, 100);
  twoPacks.packs.push_back({Digest(d), 100, true, {{0, 1}}});
  // An empty reason means no fault. The file list ends at index 3, so {4, 1} starts past it and
  // {1, 4} runs one file too far; with the largest 64-bit count, start plus count would overflow,
  // and the run must still be found outside. Files "a" and "b" make 150 bytes: 149 is wrong for a
  // plain pack, while a compressed one may say 20. The pack of "huge" states 10 bytes and still
  // fails, because the limit also covers what it decodes to.
  const std::vector<std::pair<StoreExtension, std::string>> cases = {
      {copyOf(b, 40), ""},
      {copyOf(d, 9), ""},  // a chunk's
      {copyOf(std::string(64, '0'), 9), "a copy names no piece of the build"},
      {copyOf(c, 9), "a copy names no piece of the build"},  // a chunked file is fetched by its chunks only
      {copyOf(b, 50), "a copy is not smaller than its piece"},
      {copyOf(b, 0), "a copy is not smaller than its piece"},
      {copyOf(f, 15), "a copy's piece is larger than 16777216 bytes"},
      {packOf({{0, 2}}, 150), ""},
      {packOf({{0, 2}}, 20, true), ""},
      {packOf({{0, 1}, {1, 1}}, 150), ""},
      {packOf({{0, 2}}, 0, true), "a pack's size is not positive"},
      {packOf({{4, 1}}, 10, true), "a pack's run lies outside the file list"},
      {packOf({{-1, 1}}, 10, true), "a pack's run lies outside the file list"},
      {packOf({{0, 0}}, 10, true), "a pack's run lies outside the file list"},
      {packOf({{1, 4}}, 10, true), "a pack's run lies outside the file list"},
      {packOf({{1, std::numeric_limits<std::int64_t>::max()}}, 10, true), "a pack's run lies outside the file list"},
      {packOf({{1, 2}}, 10, true), "a pack holds a chunked file: big"},
      {packOf({{0, 2}, {1, 1}}, 10, true), "a file is in two packs or runs: b"},
      {twoPacks, "a file is in two packs or runs: a"},
      {packOf({{3, 1}}, 10, true), "a pack holds more than 16777216 bytes"},
      {packOf({{0, 2}}, 149), "a pack that is not compressed differs in size from its files"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [extension, reason] = cases[i];
    // The file list is needed here: piece sizes, chunks and the bounds of a run all come from it.
    const std::optional<std::string> fault = storeExtensionFault(extension, build());
    if (reason.empty()) {
      EXPECT_EQ(fault, std::nullopt) << "case " << i;
    } else {
      // Without a fault the text "(none)" is matched instead, so a missed rule fails with a
      // readable message and not by reading an empty optional.
      EXPECT_THAT(fault.value_or("(none)"), HasSubstr(reason)) << "case " << i;
    }
  }
}

TEST(StoreExtension, PacksOfChangesAreWrittenOnlyWhereTheyAreAndReadBack) {
  StoreExtension extension;
  // Patches are listed under the piece they produce; this one has its own digest, a size of 30 and
  // the piece b as its reference.
  extension.patches[Digest(a)] = {{Digest(c), 30, {Digest(b)}}};
  // The last value of a member is an index into the patches of its piece, so 0 picks the patch
  // just listed for a. The member for b has none and carries no patch. The places are 0 to 30 and
  // 40 to 90, with a gap that the rules allow.
  extension.changes = {ChangePack{Digest(e), 90, true, {{Digest(a), 0, 30, 0}, {Digest(b), 40, 50, std::nullopt}}}};
  const std::string text = encodeManifest(build(), &extension);
  // A member without a patch is written with three values, not with a null as the fourth. The
  // match also fixes "changes" in front of "copies".
  EXPECT_THAT(text, HasSubstr(R"("changes":[{"h":")" + e + R"(","m":[[")" + a + R"(",0,30,0],[")" + b +
                              R"(",40,50]],"s":90,"z":true}],"copies":)"));
  const StoreExtensionRead read = readStoreExtension(text);
  ASSERT_TRUE(read.extension) << read.ignored;
  EXPECT_EQ(*read.extension, extension);
  // Without packs of changes the extension is written exactly as before they were known.
  extension.changes.clear();
  // An empty "changes" leaves its key out, whereas empty "copies" and "packs" are still written as
  // {} and [].
  EXPECT_THAT(encodeManifest(build(), &extension), HasSubstr(R"("extension":{"copies":{},"packs":[],"patches":)"));

  // A well-formed member, so the case that uses it can fail on "z" alone.
  const std::string member = "[\"" + a + "\",0,30]";
  // A member has three values or four: two lack the size and five are too many. A missing member
  // list and an empty one give the same reason.
  for (const auto& [changes, reason] : std::vector<std::pair<std::string, std::string>>{
           {R"({})", "\"changes\" is not a list"},
           {R"([{"h":")" + e + R"(","s":9}])", "a pack of changes lacks its name, size or members"},
           {R"([{"h":")" + e + R"(","s":9,"m":[]}])", "a pack of changes lacks its name, size or members"},
           {R"([{"h":")" + e + R"(","s":9,"m":[["x",0,30]]}])", "a member's piece is not a digest"},
           {R"([{"h":")" + e + R"(","s":9,"m":[[")" + a + R"(",0]]}])", "a member of a pack of changes has no size"},
           {R"([{"h":")" + e + R"(","s":9,"m":[[")" + a + R"(",0,30,0,1]]}])",
            "a member of a pack of changes has more than its piece, place, size and patch"},
           {R"([{"h":")" + e + R"(","s":9,"m":[[")" + a + R"(",0,30,0.5]]}])",
            "a member's patch is not a whole number"},
           {R"([{"h":")" + e + R"(","s":9,"z":1,"m":[)" + member + "]}]",
            "a pack of changes' \"z\" is not true or false"},
       }) {
    // Faulty changes also cost the whole extension, as a faulty copy or pack does.
    const auto refused = readStoreExtension(around(R"({"changes":)" + changes + R"(,"version":1})"));
    EXPECT_FALSE(refused.extension) << changes;
    EXPECT_THAT(refused.ignored, HasSubstr("store extension is malformed: " + reason)) << changes;
  }
}

// The rules a pack of changes and its members are held to; a launcher passes over what breaks them.
TEST(StoreExtension, APackOfChangesOrAMemberThatBreaksARuleIsFoundOut) {
  // The members all name the same piece and no patch, which changePackFault does not object to;
  // the cases differ only in the pack's size, its compression and the places.
  const auto packOf = [](std::int64_t size, bool zstd, std::vector<std::pair<std::int64_t, std::int64_t>> places) {
    ChangePack pack{Digest(e), size, zstd, {}};
    for (const auto& [offset, length] : places) pack.members.push_back({Digest(a), offset, length, std::nullopt});
    return pack;
  };
  const std::int64_t largest = largestCarriedPiece;
  // A plain pack bounds its members by its own size: {40, 61} ends at 101 of 100. A compressed one
  // may be 10 bytes long and hold far more, so there the limit is on the decoded end: largest - 60
  // + 60 just fits, and starting one byte later does not. {39, 20} begins before the first member
  // ends at 40. {50, 10} followed by {0, 10} shares no byte but is refused too, so members must
  // come in ascending order.
  const std::vector<std::pair<ChangePack, std::string>> packs = {
      {packOf(100, false, {{0, 40}, {40, 60}}), ""},
      {packOf(100, false, {{10, 20}, {50, 10}}), ""},         // bytes between are passed over
      {packOf(10, true, {{0, 40}, {largest - 60, 60}}), ""},  // a frame's bytes end with its last member
      {packOf(0, false, {{0, 1}}), "its size is not positive"},
      {packOf(largest + 1, false, {{0, 1}}), "it is larger than 16777216 bytes"},
      {packOf(100, false, {{0, 40}, {40, 61}}), "a member runs past the pack"},
      {packOf(100, false, {{-1, 10}}), "a member runs past the pack"},
      {packOf(100, false, {{0, 0}}), "a member runs past the pack"},
      {packOf(100, false, {{std::numeric_limits<std::int64_t>::max(), 10}}), "a member runs past the pack"},
      {packOf(10, true, {{largest - 59, 60}}), "it decodes to more than 16777216 bytes"},
      {packOf(100, false, {{0, 40}, {39, 20}}), "its members overlap"},
      {packOf(100, false, {{50, 10}, {0, 10}}), "its members overlap"},
  };
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const auto& [pack, reason] = packs[i];
    // The whole text is compared here, unlike the substring matches above, and a pack without a
    // fault counts as "".
    EXPECT_EQ(changePackFault(pack).value_or(""), reason) << "case " << i;
  }

  StoreExtension extension;
  // Three patches of piece a, picked by index in the cases below: 0 is sound, 1 refers to the
  // piece it should produce, and 2 has no references.
  extension.patches[Digest(a)] = {{Digest(c), 30, {Digest(b)}}, {Digest(d), 30, {Digest(a)}}, {Digest(f), 30, {}}};
  const auto member = [](std::int64_t size, std::optional<std::int64_t> patch) {
    return ChangeMember{Digest(a), 0, size, patch};
  };
  // Each entry gives a member, the size of its piece and the reason expected. Without a patch a
  // member may be as large as its piece, so 100 of 100 passes and 101 fails; with one it must be
  // smaller, so 100 fails. Index 3 is one past the last patch and -1 lies before the first.
  const std::vector<std::tuple<ChangeMember, std::int64_t, std::string>> members = {
      {member(30, 0), 100, ""},
      {member(99, std::nullopt), 100, ""},   // a frame of the piece alone
      {member(100, std::nullopt), 100, ""},  // the piece itself
      {member(101, std::nullopt), 100, "larger than its piece"},
      {member(30, std::nullopt), largest + 1, "its piece is larger than 16777216 bytes"},
      {member(100, 0), 100, "not smaller than its piece"},
      {member(30, 3), 100, "it names no patch of its piece"},
      {member(30, -1), 100, "it names no patch of its piece"},
      {member(30, 1), 100, "it refers to its own piece"},
      {member(30, 2), 100, "it has no references"},
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& [changed, pieceSize, reason] = members[i];
    // The extension is passed along because the member holds only an index; the patch it means is
    // looked up there under the member's piece.
    EXPECT_EQ(changeMemberFault(changed, pieceSize, extension).value_or(""), reason) << "case " << i;
  }
}

}  // namespace
}  // namespace quill
