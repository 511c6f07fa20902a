// Publishing patches against the earlier builds of a store's history, and what verify
// and prune make of them.
#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <set>

#include "formats/encode.h"
#include "formats/store_extension.h"
#include "formats/zstd_frame.h"
#include "platform/file_io.h"
#include "publish/prune.h"
#include "publish/publisher.h"
#include "publish/store_check.h"
#include "publish/store_history.h"
#include "support/extended_store.h"
#include "support/store_extension_checks.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::expectProblemsOfEach;
using testing::extensionIn;
using ::testing::HasSubstr;
using testing::piecesOf;
using testing::rewriteExtension;

// Publishes successive builds of a made-up app into temporary stores, then reads the manifest's
// extension and the object files back to check patches and packs of changes. game() makes a
// build's bytes; publishBuild() writes and publishes them and records contents, manifest and
// summary, from which pathOf() and served() work. A patch is proved by decoding its frame against
// its references and comparing the result with the piece's known bytes. Other tests damage or
// prune a store and look at what checkStore() reports. Builds are published in rising order,
// because a publish patches against the history already in the store.
constexpr const char* world = "Contents/Resources/world.pak";
constexpr const char* program = "Contents/Resources/program.bin";
constexpr const char* level = "Contents/Resources/levels/b.txt";
constexpr const char* noise = "Contents/Resources/noise.bin";

// A game whose pieces change a little from build to build: the large data file (noise,
// so its chunks have no copies) in one place a build, the program (words, so it has a
// copy) and one small packed file each build, a file of noise made anew each build, and
// the rest never.
std::map<std::string, std::string> game(int build) {
  std::string data = testing::randomText(10'000'000, 1);
  std::string code = testing::wordyText(300'000, 2);
  std::string text = testing::wordyText(3'000, 3);
  // Edits add up: build 3 carries build 2's edit as well as its own, so its data differs from
  // build 1 at 4,000,000 and 6,000,000 but from build 2 only at 6,000,000. Putting in as many
  // bytes as are taken out keeps lengths and later offsets. The offsets fit up to build 4; at 5
  // the data edit would start at the file's end and lengthen it, and at 6 replace() would throw.
  for (int n = 2; n <= build; ++n) {
    const auto seed = static_cast<std::uint64_t>(100 + n);
    data.replace(static_cast<std::size_t>(2'000'000 * n), 1'000, testing::randomText(1'000, seed));
    code.replace(static_cast<std::size_t>(50'000 * n), 2'000, testing::randomText(2'000, seed));
    text.replace(static_cast<std::size_t>(500 * n), 20, testing::randomText(20, seed));
  }
  return {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n"},
          {world, data},
          {program, code},
          {"Contents/Resources/levels/a.txt", testing::wordyText(3'000, 4)},
          {level, text},
          {noise, testing::randomText(100'000, 10 + static_cast<std::uint64_t>(build))},
          {"Contents/Resources/same.bin", testing::randomText(200'000, 5)}};
}

// The pieces of one file of a manifest.
std::set<Digest> piecesOfFile(const Manifest& manifest, const std::string& path) {
  // A file without chunks is a single piece named by its own digest; for a chunked one a repeated
  // chunk counts once. A path the manifest lacks gives an empty set, so callers that dereference
  // begin() rely on the file being there.
  for (const ManifestFile& file : manifest.files) {
    if (file.p != path) continue;
    if (!file.c) return {file.h};
    std::set<Digest> chunks;
    for (const Chunk& chunk : *file.c) chunks.insert(chunk.h);
    return chunks;
  }
  return {};
}

// Keeps, for each build, the bytes and manifest of its latest publish, whichever store that went
// to. A test that publishes one build to two stores sees the second publish's manifest and
// summary.
class PublishPatches : public ::testing::Test {
 protected:
  // Empties the app folder first, so no file of another build lingers, and publishes to `store`
  // when `into` is empty. The manifest and summary are recorded only after publish() returns, so a
  // publish that throws leaves `manifests` and `last` as they were.
  Manifest publishBuild(int build, const ExtensionSettings& settings = {}, const fs::path& into = {}) {
    fs::remove_all(app);
    contents[build] = game(build);
    for (const auto& [path, content] : contents[build]) testing::writeFile(app / path, content);
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    PublishRequest request;
    request.appDir = app;
    request.storeDir = into.empty() ? store : into;
    request.version = "1." + std::to_string(build);
    request.build = build;
    request.extension = settings;
    request.extension.packSize = 4096;
    last = publish(request);
    manifests[build] = last.manifest;
    return last.manifest;
  }
  // The path of the file of `manifest` that holds `piece`.
  static std::string pathOf(const Manifest& manifest, const Digest& piece) {
    // A chunked file is matched by its chunks only, not by its own digest. The first file in the
    // manifest's order wins when two share a piece, and an unknown piece gives an empty path.
    for (const ManifestFile& file : manifest.files) {
      if (file.h == piece && !file.c) return file.p;
      for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) {
        if (chunk.h == piece) return file.p;
      }
    }
    return {};
  }
  // The earlier builds a patch of `piece` serves: those whose file at the piece's path
  // holds every one of its references.
  std::set<int> served(const StoredPatch& patch, const std::string& path) {
    // The newest build is in `manifests` too and is not filtered out, so callers look for the
    // build they mean. A patch without references would count as serving every build, since
    // all_of() is true of an empty list.
    std::set<int> builds;
    for (const auto& [build, manifest] : manifests) {
      const std::set<Digest> held = piecesOfFile(manifest, path);
      if (std::all_of(patch.references.begin(), patch.references.end(),
                      [&](const Digest& r) { return held.contains(r); })) {
        builds.insert(build);
      }
    }
    return builds;
  }

  testing::TempDir dir;
  fs::path app = dir / "Quillmoor.app";
  fs::path store = dir / "store";
  std::map<int, std::map<std::string, std::string>> contents;
  std::map<int, Manifest> manifests;
  PublishSummary last;
};

TEST_F(PublishPatches, ChangedPiecesGetAPatchAgainstEachEarlierBuildThatLacksThem) {
  for (const int build : {1, 2, 3}) publishBuild(build);
  const Manifest& latest = manifests[3];
  const StoreExtension extension = extensionIn(store);
  std::map<Digest, std::string> known;  // every piece of every build
  for (const auto& [build, manifest] : manifests) known.merge(piecesOf(manifest, contents[build]));

  std::int64_t count = 0, saved = 0;
  for (const auto& [piece, bytes] : piecesOf(latest, contents[3])) {
    const std::string path = pathOf(latest, piece);
    std::set<int> lacking;  // the earlier builds whose players need the piece
    // A piece with build 2's edit but not build 3's is lacking in build 1 only; one with build 3's
    // edit is lacking in both.
    for (const int build : {1, 2}) {
      if (!piecesOf(manifests[build], contents[build]).contains(piece)) lacking.insert(build);
    }
    const auto found = extension.patches.find(piece);
    if (lacking.empty() || path == noise) {
      EXPECT_EQ(found, extension.patches.end()) << path << ": nothing to patch, or nothing a patch saves";
      continue;
    }
    ASSERT_NE(found, extension.patches.end()) << path;
    const auto copy = extension.copies.find(piece);
    // A patch is measured against the compressed copy where there is one, otherwise against the
    // piece itself. With a cost of 1,000 bytes a patch of 750 passes, since 750 * 4 = 1,000 * 3,
    // and one of 751 does not.
    const std::int64_t cost = copy != extension.copies.end() ? copy->second.s : std::ssize(bytes);
    std::set<int> servedBuilds;
    for (const StoredPatch& patch : found->second) {
      SCOPED_TRACE(path);
      EXPECT_LE(patch.s * 4, cost * 3) << "at most three quarters of the copy, or of the piece";
      const std::string frame = readFile(store / "files" / patch.h.hex());
      EXPECT_EQ(std::ssize(frame), patch.s);
      EXPECT_EQ(CDC::sha256(testing::bytesOf(frame)), patch.h.hex());
      std::string prefix;
      // The references are joined in their listed order, because the frame's matches point into
      // that very sequence of bytes; in another order they would point at the wrong ones.
      for (const Digest& reference : patch.references) prefix += known.at(reference);
      EXPECT_LE(std::ssize(prefix), largestPatchReferences);
      EXPECT_EQ(decodeFrame(testing::bytesOf(frame), std::ssize(bytes), testing::bytesOf(prefix)),
                std::optional(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
      const std::set<int> serves = served(patch, path);
      EXPECT_FALSE(serves.empty()) << "its references are one earlier build's pieces of the same file";
      servedBuilds.merge(std::set<int>(serves));
      ++count;
      saved += cost - patch.s;
    }
    // One patch may serve several builds, so this asks that each lacking build is covered, not
    // that there are as many patches as builds.
    for (const int build : lacking) EXPECT_TRUE(servedBuilds.contains(build)) << path << " for build " << build;
  }
  // The data file changed in one place a build, the program, and the small file.
  EXPECT_GE(extension.patches.size(), 4u);
  EXPECT_TRUE(extension.patches.contains(*piecesOfFile(latest, level).begin())) << "the small file, packed, too";
  ASSERT_TRUE(last.extension);
  EXPECT_THAT(last.extension->patchedAgainst, ElementsAre(2, 1));
  EXPECT_EQ(last.extension->patches, count);
  EXPECT_EQ(last.extension->patchesSave, saved);
  EXPECT_TRUE(checkStore(store, std::nullopt, std::chrono::system_clock::now()).problems.empty());
}

TEST_F(PublishPatches, OnlyTheNewestBuildsAsManyAsAsked) {
  publishBuild(1);
  publishBuild(2);
  ExtensionSettings settings;
  settings.patchesFrom = 1;
  publishBuild(3, settings);
  ASSERT_TRUE(last.extension);
  EXPECT_THAT(last.extension->patchedAgainst, ElementsAre(2));
  // The chunk that build 2 changed, build 3 holds as it is: only build 1 lacks it.
  const std::set<Digest> second = piecesOfFile(manifests[2], world);
  for (const auto& [piece, patches] : extensionIn(store).patches) {
    EXPECT_FALSE(second.contains(piece)) << "no patch for build 1";
    for (const StoredPatch& patch : patches) EXPECT_TRUE(served(patch, pathOf(manifests[3], piece)).contains(2));
  }
}

// Publishes the same two builds to two stores, one without patches, and takes the patch parts away
// from the first; the rest has to equal the second. That holds only while copies, packs and
// manifests come out the same from the same input.
TEST_F(PublishPatches, WithoutPatchesTheExtensionIsTheSameLessThePatches) {
  const fs::path plain = dir / "plain";
  ExtensionSettings none;
  none.patches = false;
  for (const int build : {1, 2}) {
    publishBuild(build);
    publishBuild(build, none, plain);
  }
  StoreExtension patched = extensionIn(store);
  EXPECT_FALSE(patched.patches.empty());
  std::set<std::string> patchObjects;
  for (const auto& [name, size] : objectsOf(patched)) patchObjects.insert(name);
  for (const auto& [name, size] : objectsOf(extensionIn(plain))) patchObjects.erase(name);
  EXPECT_FALSE(patched.changes.empty()) << "the patches and the changed small file, for build 1";
  patched.patches.clear();
  patched.changes.clear();  // made of the patches
  // manifests[2] comes from the publish to `plain`, the later of the two, but is encoded with the
  // stripped extension of the other store, so a difference in copies or packs shows here.
  EXPECT_EQ(readFile(plain / "manifest.json"), encodeManifest(manifests[2], &patched));
  std::set<std::string> objects, plainObjects;
  for (const auto& entry : fs::directory_iterator(store / "files")) objects.insert(entry.path().filename().string());
  for (const auto& entry : fs::directory_iterator(plain / "files"))
    plainObjects.insert(entry.path().filename().string());
  // Build 1 had no history to patch against, so taking off what build 2's extension adds is enough
  // to make the folders match.
  for (const std::string& name : patchObjects) objects.erase(name);
  EXPECT_EQ(objects, plainObjects) << "only the objects of the patches and their packs of changes are more";

  // Without copies and packs, the patches alone are the extension; with no patch to make
  // either, there is none, as without history.
  ExtensionSettings patchesAlone;
  patchesAlone.compress = false;
  patchesAlone.packs = false;
  // The earlier publishes to this store made no patches, yet this one can: it needs the earlier
  // builds' pieces, not their patches.
  publishBuild(3, patchesAlone, plain);
  const StoreExtension alone = extensionIn(plain);
  EXPECT_TRUE(alone.copies.empty() && alone.packs.empty());
  EXPECT_FALSE(alone.patches.empty());
  publishBuild(3, patchesAlone, dir / "fresh");
  EXPECT_EQ(readFile(dir / "fresh/manifest.json"), encodeManifest(manifests[3]));
  EXPECT_FALSE(last.extension);
}

// The history entry is cut off in the middle of its JSON. It has to be read before any object is
// written, or the second listing would show new files.
TEST_F(PublishPatches, AHistoryEntryThatCannotBeReadStopsThePublishBeforeAnythingIsWritten) {
  publishBuild(1);
  testing::writeFile(store / "builds/1.json", std::string("{\"build\":"));
  const auto listing = [&] {
    // Only names are collected, so a rewritten file would go unseen here; manifest.json is
    // therefore compared by content as well.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(store)) names.insert(entry.path().string());
    return names;
  };
  const std::set<std::string> before = listing();
  const std::string manifest = readFile(store / "manifest.json");
  try {
    publishBuild(2);
    ADD_FAILURE() << "published";
  } catch (const PublishError& error) {
    EXPECT_THAT(error.what(), HasSubstr("cannot read " + (store / "builds/1.json").string() + ": "));
    EXPECT_THAT(error.what(), HasSubstr("(patches are made against it; --no-patches leaves it alone)"));
  }
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(readFile(store / "manifest.json"), manifest);
  ExtensionSettings none;
  none.patches = false;
  EXPECT_EQ(publishBuild(2, none).build, 2);
}

TEST_F(PublishPatches, AChunkMovedByInsertedBytesIsPatchedAgainstWhereItsBytesWere) {
  // 27 MB inserted near the start of a 9 MB file, and 1 KB changed after it: at the same
  // relative place the earlier file holds other bytes (more than a chunk's 4 MiB away).
  fs::remove_all(app);
  std::string data = testing::randomText(9'000'000, 7);
  // Does not go through publishBuild(), so `contents`, `manifests` and `last` stay empty here and
  // the checks use the returned manifests. It holds `data` by reference, so the second call
  // publishes the edited bytes.
  const auto publishData = [&](int build) {
    testing::writeFile(app / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    testing::writeFile(app / world, data);
    PublishRequest request;
    request.appDir = app;
    request.storeDir = store;
    request.version = "1";
    request.build = build;
    return publish(request).manifest;
  };
  const Manifest first = publishData(1);
  data.insert(500'000, testing::randomText(27'000'000, 8));
  // These bytes were at 29,500,000 - 27,000,000 = 2,500,000 in the earlier file. The same relative
  // place there is 29.5 / 36 * 9,000,000 = 7,375,000, which is 4,875,000 bytes off. The insert has
  // to come first, or this offset would lie beyond the end and replace() would throw.
  data.replace(29'500'000, 1'000, testing::randomText(1'000, 9));
  const Manifest second = publishData(2);
  const std::set<Digest> earlier = piecesOfFile(first, world);
  const auto patches = extensionIn(store).patches;
  std::int64_t at = 0;
  bool changedChunkPatched = false;
  for (const Chunk& chunk : *second.files[1].c) {
    // True when the chunk's range, from `at` up to but not including at + s, meets the changed
    // bytes 29,500,000 to 29,500,999. It is worked out before `at` moves on, and can hold for two
    // neighbours if a chunk border falls inside the change.
    const bool changed = at < 29'501'000 && at + chunk.s > 29'500'000;
    at += chunk.s;
    if (!changed) continue;
    ASSERT_TRUE(patches.contains(chunk.h));
    const StoredPatch& patch = patches.at(chunk.h).front();
    // Random bytes do not compress by themselves, so a patch under a twentieth of the chunk, less
    // than 50,000 bytes for 1,000,000, has to come from references that hold nearly the same
    // bytes.
    EXPECT_LT(patch.s, chunk.s / 20) << "against the bytes it came from";
    for (const Digest& reference : patch.references) EXPECT_TRUE(earlier.contains(reference));
    changedChunkPatched = true;
  }
  // Without this the test would pass if no chunk met the changed range.
  EXPECT_TRUE(changedChunkPatched);
}

TEST_F(PublishPatches, VerifyDecodesEveryPatchAndNotesThoseWhosePiecesWerePruned) {
  publishBuild(1);
  publishBuild(2);
  const StoreExtension extension = extensionIn(store);
  const auto programPatch = extension.patches.find(*piecesOfFile(manifests[2], program).begin());
  ASSERT_NE(programPatch, extension.patches.end());
  // Piece and patch are copied from the extension as first published, as the cases below rewrite
  // or delete what the store holds.
  const Digest programPiece = programPatch->first;
  const StoredPatch patch = programPatch->second.front();
  const std::string patchObject = "files/" + patch.h.hex();
  const std::string reference = "files/" + patch.references.front().hex();
  const auto now = std::chrono::system_clock::now();

  const std::string otherBytes = testing::wordyText(300'000, 77);
  // The cases all damage the same store, and the prune after them expects no problems, so they
  // count on the helper to put the store back each time.
  expectProblemsOfEach(
      store,
      {
          {"a patch that decodes to other bytes",
           [&] {
             // The frame is well formed, carries its proper name and size and is made against
             // build 1's program, and otherBytes has the program's length of 300,000. Only the
             // digest of the decoded bytes gives it away.
             const std::string frame = testing::textOf(compressFrame(testing::bytesOf(otherBytes), 9,
                                                                     testing::bytesOf(contents[1].at(program))));
             const Digest name(CDC::sha256(testing::bytesOf(frame)));
             testing::writeFile(store / "files" / name.hex(), frame);
             rewriteExtension(store, [&](StoreExtension& e) {
               e.patches[programPiece] = {{name, std::ssize(frame), patch.references}};
             });
           },
           {": is not a patch of " + programPiece.hex() + " as manifest.json names it: its bytes are not the piece's"}},
          {"a damaged patch",
           [&] {
             std::string bytes = readFile(store / patchObject);
             bytes[bytes.size() / 2] ^= 1;
             fs::remove(store / patchObject);
             testing::writeFile(store / patchObject, bytes);
           },
           {patchObject + ": is damaged (its content's digest is "}},
          {"a missing patch",
           [&] { fs::remove(store / patchObject); },
           {patchObject + ": missing (named by manifest.json)"}},
          {"a missing reference that build 1 names",
           [&] { fs::remove(store / reference); },
           {reference + ": missing (named by builds/1.json)",
            patchObject + ": a patch of " + programPiece.hex() +
                " as manifest.json names it cannot be checked: its reference " + reference + " is missing or damaged"}},
          {"a patch of no piece of the build",
           [&] {
             rewriteExtension(store, [&](StoreExtension& e) { e.patches[Digest(std::string(64, 'c'))] = {patch}; });
           },
           {"manifest.json: a patch names no piece of the build: " + std::string(64, 'c')}},
      });

  // Build 1 pruned: its pieces go, and the patches against them cannot be checked, which
  // is no problem.
  prune({store, 1, false});
  const StoreCheck pruned = checkStore(store, std::nullopt, now);
  EXPECT_TRUE(pruned.problems.empty()) << ::testing::PrintToString(pruned.problems);
  std::size_t patches = 0;
  // Patches are counted, not pieces, since a piece can have several. Build 1 was the only build to
  // patch against, so the note has to count them all.
  for (const auto& [piece, list] : extension.patches) patches += list.size();
  EXPECT_THAT(pruned.notes, ElementsAre("manifest.json: " + std::to_string(patches) +
                                        " of its patches cannot be checked: their references were pruned"));
}

TEST_F(PublishPatches, PruneKeepsThePatchesOfKeptBuildsAndDropsTheOthers) {
  std::map<int, std::set<std::string>> patchObjects;
  for (const int build : {1, 2, 3}) {
    publishBuild(build);
    for (const auto& [piece, patches] : extensionIn(store).patches) {
      for (const StoredPatch& patch : patches) patchObjects[build].insert(patch.h.hex());
    }
  }
  // An empty set for build 2 would let the loops over it pass without checking anything.
  ASSERT_FALSE(patchObjects[2].empty());
  const auto present = [&](const std::string& name) { return fs::exists(store / "files" / name); };
  prune({store, 2, false});
  for (const int build : {2, 3}) {
    for (const std::string& name : patchObjects[build]) EXPECT_TRUE(present(name)) << "of build " << build;
  }
  prune({store, 1, false});
  for (const std::string& name : patchObjects[3]) EXPECT_TRUE(present(name));
  for (const std::string& name : patchObjects[2]) {
    // An object is named by its content, so build 3 may name the same patch as build 2, for
    // instance for a piece both hold, patched against build 1. Such an object has to stay.
    EXPECT_TRUE(patchObjects[3].contains(name) || !present(name)) << name;
  }
  EXPECT_TRUE(checkStore(store, std::nullopt, std::chrono::system_clock::now()).problems.empty());
}

TEST_F(PublishPatches, EachEarlierBuildGetsAPackOfChangesOfWhatItsPlayersNeedInTheManifestsOrder) {
  for (const int build : {1, 2, 3}) publishBuild(build);
  const StoreExtension extension = extensionIn(store);
  ASSERT_TRUE(last.extension);
  EXPECT_EQ(last.extension->changePacks, std::ssize(extension.changes));
  std::map<Digest, std::string> known;
  for (const auto& [build, manifest] : manifests) known.merge(piecesOf(manifest, contents[build]));
  const std::map<Digest, std::string> latest = piecesOf(manifests[3], contents[3]);
  std::map<Digest, std::size_t> order;  // of the pieces in the manifest
  for (const ManifestFile& file : manifests[3].files) {
    // A file without chunks is treated as one chunk of its whole size. order.size() is read before
    // emplace() inserts, so the first piece gets 0 and the next 1; a piece that repeats keeps its
    // first place.
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{Chunk{file.h, file.s}}))
      order.emplace(chunk.h, order.size());
  }
  std::int64_t members = 0;
  std::set<int> served;
  for (const ChangePack& pack : extension.changes) {
    SCOPED_TRACE(pack.h.hex());
    EXPECT_EQ(changePackFault(pack), std::nullopt);
    const std::string object = readFile(store / "files" / pack.h.hex());
    // The object is either one frame around all members or the members' bytes as they are; in both
    // cases the offsets below count in the decoded bytes.
    const auto bytes = pack.zstd ? decodeFrame(testing::bytesOf(object), pack.decodedSize())
                                 : std::optional(std::vector<std::uint8_t>(object.begin(), object.end()));
    ASSERT_TRUE(bytes);
    // Each member drops the builds it does not suit: a patch drops those that lack one of its
    // references, and a whole piece those that already have it.
    std::set<int> builds{1, 2};  // those whose players the pack serves: every reference held
    for (std::size_t m = 0; m < pack.members.size(); ++m) {
      const ChangeMember& member = pack.members[m];
      if (m > 0) {
        EXPECT_LT(order.at(pack.members[m - 1].piece), order.at(member.piece)) << "in the manifest's order";
      }
      const std::string& piece = latest.at(member.piece);
      EXPECT_EQ(changeMemberFault(member, std::ssize(piece), extension), std::nullopt);
      const auto own = std::span<const std::uint8_t>(*bytes).subspan(static_cast<std::size_t>(member.offset),
                                                                     static_cast<std::size_t>(member.s));
      std::string prefix;
      if (const StoredPatch* patch = patchOf(member, extension)) {
        for (const Digest& reference : patch->references) prefix += known.at(reference);
        // The local set `served` hides the method of the same name, so the call needs this->.
        std::erase_if(builds,
                      [&](int b) { return !this->served(*patch, pathOf(manifests[3], member.piece)).contains(b); });
      } else {
        std::erase_if(builds, [&](int b) { return piecesOf(manifests[b], contents[b]).contains(member.piece); });
      }
      // A patch decodes against its references. A member without one is a frame of its own when
      // shorter than the piece, and the plain bytes when as long: 1,200 bytes for a piece of 3,000
      // are decoded with an empty prefix, 3,000 are compared as they are.
      const std::vector<std::uint8_t> decoded =
          member.patch || member.s < std::ssize(piece)
              ? decodeFrame(own, std::ssize(piece), testing::bytesOf(prefix)).value()
              : std::vector<std::uint8_t>(own.begin(), own.end());
      EXPECT_EQ(testing::textOf(decoded), piece);
      ++members;
    }
    // Two builds left would mean the members do not tell whose pack this is; none left, that it
    // mixes what different builds need.
    ASSERT_EQ(builds.size(), 1u) << "one build's players";
    served.merge(builds);
  }
  EXPECT_EQ(served, (std::set<int>{1, 2}));
  EXPECT_EQ(last.extension->changedPieces, members);
  EXPECT_TRUE(checkStore(store, std::nullopt, std::chrono::system_clock::now()).problems.empty());

  // verify decodes every member; prune keeps the packs of the kept builds.
  const ChangePack& pack = extension.changes.front();
  const std::string shown = "files/" + pack.h.hex();
  expectProblemsOfEach(
      store, {
                 {"a member that lies about its piece",
                  [&] {
                    rewriteExtension(store, [&](StoreExtension& e) {
                      // The members' bytes stay where they are while their pieces change places,
                      // so a member no longer yields the piece it names. This needs a first pack
                      // with at least two members.
                      std::swap(e.changes.front().members[0].piece, e.changes.front().members[1].piece);
                    });
                  },
                  {": is not the pack of changes manifest.json names: its member for "}},
                 {"members that overlap",
                  [&] { rewriteExtension(store, [&](StoreExtension& e) { e.changes.front().members[1].offset = 0; }); },
                  {"manifest.json: the pack of changes " + pack.h.hex() + " breaks its rules: its members overlap"}},
                 {"a missing pack of changes",
                  [&] { fs::remove(store / shown); },
                  {shown + ": missing (named by manifest.json)"}},
             });
  prune({store, 2, false});
  // Build 1 is dropped, but the pack of changes made for its players stays, because build 3's
  // manifest names it.
  for (const ChangePack& kept : extension.changes) EXPECT_TRUE(fs::exists(store / "files" / kept.h.hex()));
}

}  // namespace
}  // namespace quill
