/*
 * Updates an installed game to a later build whose changed pieces are offered as patches, loose or
 * laid together in a pack, and checks which objects were requested, what was logged and what ended
 * up on disk. Most tests install build 1, publish a later build with patches, perhaps damage
 * something, then run the updater again. The expected fallback goes from pack to single patch, and
 * from patch to compressed copy. Request counts on the test server tell the routes apart, since
 * the installed bytes are the same whichever was taken.
 */
#include <gmock/gmock.h>

#include "engine/run/update_run.h"
#include "formats/encode.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/extended_store.h"
#include "support/file_times.h"
#include "support/root_paths.h"

namespace quill {
namespace {

using testing::Answer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::SourceFile;
using ::testing::StartsWith;

// A game whose program and large data file change a little from build to build.
class Patches : public testing::EngineTest {
 protected:
  // Each call makes the same bytes for the same number, so tests call it again for the expected
  // content. The program gathers one edit per build: build 5 has 2,000 new bytes at each of
  // 140,000, 160,000, 180,000 and 200,000. The data file is edited at 4,000,000 every time, so
  // only the last edit shows in it.
  static std::vector<SourceFile> build(int number) {
    std::string program = testing::wordyText(300'000, 1);
    std::string data = testing::wordyText(9'000'000, 2);
    for (int n = 2; n <= number; ++n) {
      program.replace(static_cast<std::size_t>(100'000 + 20'000 * n), 2'000,
                      testing::wordyText(2'000, 100 + static_cast<std::uint64_t>(n)));
      data.replace(4'000'000, 300'000, testing::wordyText(300'000, 200 + static_cast<std::uint64_t>(n)));
    }
    // The sound file is the same in every build, so an update has nothing to patch in it.
    return {{"Contents/MacOS/Quillmoor", program, false, true},
            {"data/world.pak", data, true},
            {"sounds/a.ogg", testing::wordyText(20'000, 3)}};
  }

  // Reads the files back from the directory the updater uses for `manifest`, so it must be called
  // after the run, with the manifest that run installed.
  void expectInstalled(const std::vector<SourceFile>& sources, const Manifest& manifest) {
    for (const SourceFile& source : sources) {
      EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(manifest) / source.p), source.content) << source.p;
    }
  }
  // Requests for the pieces the patches stand for, as copies or plain objects.
  int requestsForPatchedPieces(const testing::ExtendedStore& store) {
    // Zero means that no patched piece was fetched in full. A piece without a copy in the
    // extension counts through its plain object alone.
    int total = 0;
    for (const auto& [piece, patches] : store.extension.patches) {
      total += server.requests("files/" + piece);
      if (const auto copy = store.extension.copies.find(piece); copy != store.extension.copies.end()) {
        total += server.requests("files/" + copy->second.h);
      }
    }
    return total;
  }

  // Build 1 installed, build 2 published with patches against it.
  testing::ExtendedStore secondBuild() {
    // Build 1 has to be installed before build 2 is published, or the first run would fetch build
    // 2 and leave no older game to patch. The update itself is left to the caller, who can first
    // damage what is served. Log lines of this first run stay in the record.
    testing::publishExtended(server, build(1));
    EXPECT_EQ(updater->run(), Outcome::ready());
    testing::ExtendedStore next = testing::publishExtended(server, build(2), 64 * 1024, 256 * 1024, 12);
    testing::addPatches(server, next, build(2), build(1));
    return next;
  }
};

TEST_F(Patches, ChangedPiecesComeAsPatchesAgainstTheInstalledGame) {
  const testing::ExtendedStore next = secondBuild();
  ASSERT_GE(next.extension.patches.size(), 2u);
  ASSERT_EQ(updater->run(), Outcome::ready());
  std::int64_t patchBytes = 0;
  for (const auto& [piece, patches] : next.extension.patches) {
    // These helpers publish one patch for each piece here, so front() is the patch to expect.
    EXPECT_EQ(server.requests("files/" + patches.front().h), 1);
    patchBytes += patches.front().s;
  }
  EXPECT_EQ(requestsForPatchedPieces(next), 0);
  const auto transfer = linesStarting("transfer: ");
  // The install of build 1 and the update each log one such line; back() below is the update's.
  ASSERT_EQ(transfer.size(), 2u) << "one a run";
  EXPECT_THAT(transfer.back(), HasSubstr(", " + std::to_string(next.extension.patches.size()) + " patches of " +
                                         std::to_string(patchBytes) + " bytes"));
  EXPECT_THAT(linesStarting("patch of "), IsEmpty());
}

// Whatever is wrong with a patch, its piece comes as its compressed copy at once.
struct PatchDamage {
  const char* name;
  std::function<void(testing::TestServer&, const StoredPatch&, const std::string& body)> apply;
  const char* logged;
};

class DamagedPatches : public Patches, public ::testing::WithParamInterface<PatchDamage> {};

TEST_P(DamagedPatches, FallBackToTheCopy) {
  const testing::ExtendedStore next = secondBuild();
  // The manifest is served already and stays untouched, so it goes on declaring the good patch's
  // digest and size. Every patch gets the same damage, which lets the test check that one kind of
  // fault is logged once and not once per piece.
  for (const auto& [piece, patches] : next.extension.patches) {
    GetParam().apply(server, patches.front(), next.objects.at(patches.front().h));
  }
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(build(2), next.manifest);
  // A broken patch is not asked for again; the copy takes its place at once.
  EXPECT_THAT(linesStarting("retry "), IsEmpty());
  const auto faults = linesStarting("patch of ");
  ASSERT_EQ(faults.size(), 1u) << "once per kind of fault";
  EXPECT_THAT(faults[0], HasSubstr(GetParam().logged));
  EXPECT_THAT(faults[0], HasSubstr("; its pieces come as its compressed copy, "));
  for (const auto& [piece, patches] : next.extension.patches) {
    // The copy is fetched exactly once and the plain object not at all, so the fallback stops at
    // the compressed form.
    EXPECT_EQ(server.requests("files/" + next.extension.copies.at(piece).h), 1);
    EXPECT_EQ(server.requests("files/" + piece), 0);
  }
  // Progress must still end at 100% although the bytes fetched are not those first planned.
  EXPECT_THAT(linesStarting("progress ").back(), StartsWith("progress 100% ("));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DamagedPatches,
                         ::testing::Values(PatchDamage{"Missing",
                                                       [](auto& server, const StoredPatch& p, const std::string&) {
                                                         // `always` answers every request this way, so asking
                                                         // again would not help either.
                                                         server.always("files/" + p.h,
                                                                       Answer(Answer::Kind::status, 404));
                                                       },
                                                       "missing (HTTP 404)"},
                                           PatchDamage{"Short",
                                                       [](auto& server, const StoredPatch& p, const std::string& body) {
                                                         // Half the body under an unchanged declared size: a
                                                         // patch of 1,000 bytes ends after 500.
                                                         server.put("files/" + p.h, body.substr(0, body.size() / 2));
                                                       },
                                                       "shorter than its declared size"},
                                           PatchDamage{"Long",
                                                       [](auto& server, const StoredPatch& p, const std::string& body) {
                                                         // Four bytes past the declared size; the good patch
                                                         // comes first, so the surplus is the only fault.
                                                         server.put("files/" + p.h, body + "more");
                                                       },
                                                       "longer than its declared size"},
                                           PatchDamage{"NotZstd",
                                                       [](auto& server, const StoredPatch& p, const std::string& body) {
                                                         // The length is kept so that the size check passes
                                                         // and the decoder has to refuse it: a run of x's
                                                         // does not begin with zstd's magic number.
                                                         server.put("files/" + p.h, std::string(body.size(), 'x'));
                                                       },
                                                       "not a zstd frame of its piece"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Patches, APatchThatDecodesToOtherBytesIsWrongAndTheCopyComes) {
  testing::ExtendedStore next = secondBuild();
  // A patch is listed under its piece's digest, and a piece may be a whole file or a chunk of one,
  // so the sizes of both go into one map.
  std::map<Digest, std::int64_t> sizes;
  for (const ManifestFile& file : next.manifest.files) {
    sizes[file.h] = file.s;
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) sizes[chunk.h] = chunk.s;
  }
  for (auto& [piece, patches] : next.extension.patches) {
    // The text has the very size of the piece and the frame is valid, so neither a size nor a
    // decoding error can give it away; only the SHA-256 of the decoded bytes can.
    const std::string other = testing::wordyText(static_cast<std::size_t>(sizes.at(piece)), 555);
    const std::string frame = testing::textOf(compressFrame(testing::bytesOf(other), 3));
    server.put("files/" + patches.front().h, frame);
    // The declared size has to follow the new frame, or the patch would fail earlier, as too short
    // or too long.
    patches.front().s = static_cast<std::int64_t>(frame.size());
  }
  // Served again because the sizes in the extension changed; the manifest already on the server
  // still has the old ones.
  server.put("manifest.json", encodeManifest(next.manifest, &next.extension));
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(build(2), next.manifest);
  // ElementsAre with one matcher also demands that there is a single line, however many patches
  // were wrong.
  EXPECT_THAT(linesStarting("patch of "), ElementsAre(HasSubstr(": decodes to another SHA-256 than its piece's; its "
                                                                "pieces come as its compressed copy, ")));
}

TEST_F(Patches, AnInstalledReferenceChangedUnderTheSameSizeAndTimeGivesTheWrongBytesAndTheCopyComes) {
  const testing::ExtendedStore next = secondBuild();
  // The program's bytes change, its size and time stay: its stamp still vouches for it.
  const auto program = testing::pathsOf(*updater).appDir(next.manifest) / "Contents/MacOS/Quillmoor";
#ifdef _WIN32
  // The time is read before the write, which would otherwise replace it.
  const std::int64_t modified = testing::modifiedTicks(program);
#else
  const auto modified = std::filesystem::last_write_time(program);
#endif
  std::string bytes = readFile(program);
  // Flipping one bit keeps the size. Byte 10 lies far before the edit at 140,000, so build 2 has
  // the original value there and a patch that draws on this file carries the flipped one along.
  bytes[10] ^= 1;
  testing::writeFile(program, bytes);
#ifdef _WIN32
  // Putting the time back is what hides the change; without it the file would no longer match its
  // stamp.
  testing::setModifiedTicks(program, modified);
#else
  std::filesystem::last_write_time(program, modified);
#endif

  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(build(2), next.manifest);
  EXPECT_THAT(linesStarting("patch of "), Contains(HasSubstr("decodes to another SHA-256 than its piece's")));
  // The test relies on the program being the manifest's first file, as it is in build().
  const Digest programDigest = next.manifest.files[0].h;
  EXPECT_EQ(server.requests("files/" + next.extension.copies.at(programDigest).h), 1);
}

// The player goes from build 1 to build 5 while build 2 is published in between but never run. The
// updater has to choose among several patches for one piece by what is on disk, not by their place
// in the list.
TEST_F(Patches, APlayerWhoSkippedBuildsGetsThePatchForTheBuildTheyHave) {
  testing::publishExtended(server, build(1));
  ASSERT_EQ(updater->run(), Outcome::ready());
  testing::publishExtended(server, build(2), 64 * 1024, 256 * 1024, 2);
  testing::ExtendedStore latest = testing::publishExtended(server, build(5), 64 * 1024, 256 * 1024, 5);
  // The order decides the indices below: patches against build 4 are added first, so program[0]
  // needs build 4 and program[1] needs build 1.
  testing::addPatches(server, latest, build(5), build(4));
  testing::addPatches(server, latest, build(5), build(1));
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(build(5), latest.manifest);
  // The program's only usable patch is the one against build 1; chunks that builds 1
  // and 4 share serve either build's patches.
  const std::vector<StoredPatch>& program = latest.extension.patches.at(latest.manifest.files[0].h);
  ASSERT_EQ(program.size(), 2u);
  EXPECT_EQ(server.requests("files/" + program[0].h), 0) << "the player holds nothing of build 4's program";
  EXPECT_EQ(server.requests("files/" + program[1].h), 1);
  EXPECT_EQ(requestsForPatchedPieces(latest), 0) << "every changed piece came as a patch";
}

// A pack of changes of the first patch of every piece of `next`, laid end to end: served,
// named in its extension, the manifest served again. `spoil` may change the members'
// bytes first (their places follow), `misplace` the pack as the manifest names it.
ChangePack addChangePack(testing::TestServer& server, testing::ExtendedStore& next,
                         const std::function<void(std::vector<std::string>&)>& spoil = {},
                         const std::function<void(ChangePack&)>& misplace = {}) {
  // Pieces and bodies are gathered in the order of the patches map, and member i belongs to piece
  // i. DamagedPacksOfChanges counts its members by walking the same map, so another order here
  // would break its expectations.
  std::vector<ChangeMember> members;
  std::vector<std::string> bytes;
  for (const auto& [piece, patches] : next.extension.patches) {
    // The numbers are placeholders; offset and size are set further down, once `spoil` has had its
    // chance to change a body's length.
    members.push_back({piece, 0, 0, 0});
    bytes.push_back(next.objects.at(patches.front().h));
  }
  if (spoil) spoil(bytes);
  std::string object;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The offset is the object's length before this member is added: bodies of 300 and 200 bytes
    // get offsets 0 and 300, and the object ends at 500.
    members[i].offset = std::ssize(object);
    members[i].s = std::ssize(bytes[i]);
    object += bytes[i];
  }
  // Digest and size are taken after `spoil`, so a pack with a bad member is still consistent as an
  // object, and the fault is found in the member.
  ChangePack pack{CDC::sha256(testing::bytesOf(object)), std::ssize(object), false, std::move(members)};
  server.put("files/" + pack.h, object);
  // Runs after the object is served under its digest: the bytes stay good and only the manifest's
  // description of them goes wrong.
  if (misplace) misplace(pack);
  next.extension.changes.push_back(pack);
  // The text is kept in `next` as well, so that it stays equal to what the server hands out.
  next.text = encodeManifest(next.manifest, &next.extension);
  server.put("manifest.json", next.text);
  return pack;
}

TEST_F(Patches, ChangedPiecesComeInTheirPackOfChangesInOneRequest) {
  testing::ExtendedStore next = secondBuild();
  const ChangePack pack = addChangePack(server, next);
  // With a single member, one request would prove nothing about pieces being bundled.
  ASSERT_GE(pack.members.size(), 2u);
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(build(2), next.manifest);
  EXPECT_EQ(server.requests("files/" + pack.h), 1);
  for (const auto& [piece, patches] : next.extension.patches)
    EXPECT_EQ(server.requests("files/" + patches.front().h), 0);
  EXPECT_EQ(requestsForPatchedPieces(next), 0);
  // Pieces carried by a pack are not counted as patches as well, hence the zeros.
  EXPECT_THAT(linesStarting("transfer: ").back(), HasSubstr(", 0 patches of 0 bytes, 1 packs of changes carrying " +
                                                            std::to_string(pack.members.size()) + " pieces"));
  EXPECT_THAT(linesStarting("pack of changes "), IsEmpty());
}

// Whatever is wrong with a pack of changes, the pieces it did not deliver come one by one,
// each as its patch, at once; the fault is logged once for its kind.
struct ChangesDamage {
  // Unlike PatchDamage, `apply` has to build the pack itself, because some faults go in before it
  // is served and others after. `delivered` takes a member's index and says whether the pack still
  // brings that piece.
  const char* name;
  std::function<void(testing::TestServer&, testing::ExtendedStore&)> apply;
  const char* logged;
  bool (*delivered)(std::size_t member);  // which members still come in the pack
};
// For packs that deliver no member at all, so each piece is expected as its own patch.
bool none(std::size_t) { return false; }

class DamagedPacksOfChanges : public Patches, public ::testing::WithParamInterface<ChangesDamage> {};

// Checks that a damaged pack costs only what it failed to deliver: members that arrived whole are
// kept, and the others are requested once each as patches.
TEST_P(DamagedPacksOfChanges, SendTheirPiecesOneByOne) {
  testing::ExtendedStore next = secondBuild();
  GetParam().apply(server, next);
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(build(2), next.manifest);
  EXPECT_THAT(linesStarting("retry "), IsEmpty());
  const auto faults = linesStarting("pack of changes ");
  ASSERT_EQ(faults.size(), 1u) << "once per kind of fault";
  EXPECT_THAT(faults[0], HasSubstr(GetParam().logged));
  // Counts along the patches map, the order in which addChangePack laid the members, so this index
  // is the member's place in the pack.
  std::size_t member = 0;
  for (const auto& [piece, patches] : next.extension.patches) {
    EXPECT_EQ(server.requests("files/" + patches.front().h), GetParam().delivered(member) ? 0 : 1)
        << "member " << member;
    ++member;
  }
  // The fallback goes one step down, to the patches; neither copies nor plain objects are needed.
  EXPECT_EQ(requestsForPatchedPieces(next), 0);
  EXPECT_THAT(linesStarting("progress ").back(), StartsWith("progress 100% ("));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, DamagedPacksOfChanges,
    ::testing::Values(
        ChangesDamage{"AMemberThatLiesAboutItsDigest",
                      [](auto& server, auto& next) {
                        // A valid frame of unrelated text replaces the second member. Later
                        // offsets are worked out from the new length, so the members around it
                        // still decode and only index 1 is fetched separately.
                        addChangePack(server, next, [&](std::vector<std::string>& bytes) {
                          const std::string other = testing::wordyText(50'000, 4242);
                          bytes[1] = testing::textOf(compressFrame(testing::bytesOf(other), 3));
                        });
                      },
                      ": a piece in it decodes to another SHA-256 than its piece's; its pieces come one by one, ",
                      [](std::size_t member) { return member != 1; }},
        ChangesDamage{"Missing",
                      [](auto& server, auto& next) {
                        const ChangePack pack = addChangePack(server, next);
                        // Overrides the good object that addChangePack has just put there; the
                        // manifest goes on naming the pack.
                        server.always("files/" + pack.h, Answer(Answer::Kind::status, 404));
                      },
                      "missing (HTTP 404)", none},
        ChangesDamage{"CutOffAfterItsFirstMember",
                      [](auto& server, auto& next) {
                        // Filled through the reference captured by the `spoil` callback, which
                        // addChangePack calls before it returns, so it is set by the time it is
                        // served below.
                        std::string first;  // the member whole, the rest cut off
                        const ChangePack pack =
                            addChangePack(server, next, [&](std::vector<std::string>& bytes) { first = bytes[0]; });
                        // The object now ends exactly where member 1 should begin. Member 0 is
                        // complete and is used, even though the pack as a whole could never match
                        // its digest.
                        server.put("files/" + pack.h, first);
                      },
                      ": shorter than its members; its pieces come one by one, ",
                      [](std::size_t member) { return member == 0; }},
        ChangesDamage{"MembersThatOverlap",
                      [](auto& server, auto& next) {
                        // Moves the second member back by one: if the first takes bytes 0 to 299,
                        // the second now claims to start at 299 instead of 300, and both hold that
                        // byte.
                        addChangePack(server, next, {}, [](ChangePack& pack) { pack.members[1].offset -= 1; });
                      },
                      " passed over: its members overlap; its pieces come another way", none},
        ChangesDamage{"AMemberThatRunsPastThePack",
                      [](auto& server, auto& next) {
                        // The last member ends exactly at the pack's end, so one byte more in its
                        // size runs past it.
                        addChangePack(server, next, {}, [](ChangePack& pack) { pack.members.back().s += 1; });
                      },
                      " passed over: a member runs past the pack; its pieces come another way", none}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Patches, APlayerOfAnotherBuildTakesThePiecesOneByOne) {
  testing::publishExtended(server, build(1));
  ASSERT_EQ(updater->run(), Outcome::ready());
  testing::publishExtended(server, build(2), 64 * 1024, 256 * 1024, 2);
  testing::ExtendedStore latest = testing::publishExtended(server, build(3), 64 * 1024, 256 * 1024, 3);
  testing::addPatches(server, latest, build(3), build(2));
  // The pack is built while the extension holds only patches against build 2, so every member
  // needs a build 2 reference. Were the patches against build 1 added first, front() would pick
  // those and the pack would suit this player.
  const ChangePack forBuild2 = addChangePack(server, latest);
  testing::addPatches(server, latest, build(3), build(1));
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(build(3), latest.manifest);
  // A pack whose references the player lacks is not even requested; the patches against build 1
  // bring the same pieces.
  EXPECT_EQ(server.requests("files/" + forBuild2.h), 0) << "the player holds no reference of build 2's patches";
  EXPECT_EQ(requestsForPatchedPieces(latest), 0) << "each changed piece came as its patch against build 1";
}

}  // namespace
}  // namespace quill
