/*
 * Lays out staging folders by hand, in states that broken-off or damaged runs can leave, and
 * checks what the staging area makes of them. The first test fills the folders of whole files and
 * of work files, then has verified() sort the wanted files into finished ones and usable chunks
 * while it removes what is damaged. The second follows the install journal from noteInstall() to
 * clear(). Both write and inspect through `places`, while the staging area works through `folder`;
 * the two point at the same temporary root.
 */
#include <gmock/gmock.h>

#include <fstream>

#include "chunking/cdc.h"
#include "engine/core/root_places.h"
#include "engine/staging/staging_area.h"
#include "platform/file_io.h"
#include "support/published_build.h"
#include "support/root_paths.h"
#include "support/temp_dir.h"
#include "support/work_files.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// The order of the members matters: `folder` and `places` are built from `root`, and `staging`
// from `folder`, so the temporary folder must come first; it is then also destroyed last.
class Staging : public ::testing::Test {
 protected:
  testing::TempDir root;
  const RootFolder folder{root.path(), true};
  const StagingArea staging{folder};
  const testing::RootPaths places{root.path()};
};

TEST_F(Staging, OnlyWhatIsIntactIsTrustedAndWhatIsDamagedGoes) {
  const ManifestFile intact = testing::entryFor({"intact", "intact bytes"});
  const ManifestFile flipped = testing::entryFor({"flipped", "flipped bytes"});
  const ManifestFile shorter = testing::entryFor({"shorter", "shorter bytes"});
  const ManifestFile absent = testing::entryFor({"absent", "absent bytes"});
  // A chunk is known by the hash of its bytes and their length, without a position; its place in a
  // file follows from the lengths of the chunks before it.
  const auto chunkOf = [](const std::string& bytes) {
    return Chunk{CDC::sha256(testing::bytesOf(bytes)), static_cast<std::int64_t>(bytes.size())};
  };
  // The entry's own hash covers the joined pieces, so a work file is complete just when its bytes
  // give that hash. For "one", "two", "six" the chunks begin at 0, 3 and 6.
  const auto chunkedOf = [&](const std::string& p, std::vector<std::string> pieces) {
    std::string content;
    for (const std::string& piece : pieces) content += piece;
    ManifestFile file = testing::entryFor({p, content});
    file.c.emplace();
    for (const std::string& piece : pieces) file.c->push_back(chunkOf(piece));
    return file;
  };
  // A work file whose first chunk is damaged; its last lies in the installed copy.
  const ManifestFile chunked = chunkedOf("chunked", {"one", "two", "six"});
  // A work file that a failed run left complete, and one that holds other bytes.
  const ManifestFile complete = chunkedOf("complete", {"ten", "eleven"});
  const ManifestFile wrong = chunkedOf("wrong", {"red", "green"});

  testing::writeFile(places.stagedFiles() / intact.h.hex(), std::string("intact bytes"));
  // Same length as the entry promises and one byte off, so only hashing can find the damage; the
  // next file is already too short, 5 bytes where 13 are expected.
  testing::writeFile(places.stagedFiles() / flipped.h.hex(), std::string("flipped bytez"));
  testing::writeFile(places.stagedFiles() / shorter.h.hex(), std::string("short"));
  // The notes claim that all three chunks are in place, but the bytes of the first are damaged.
  // Chunks must therefore be hashed again, not taken on the word of the notes.
  testing::writeWork(places.stagedChunks(), chunked.h, "oNetwosix", testing::placedChunks(chunked));
  testing::writeWork(places.stagedChunks(), complete.h, "teneleven", testing::placedChunks(complete));
  // "red" at 0 is good and "green" at 3 is damaged, so one chunk of this file survives although
  // the file as a whole does not.
  testing::writeWork(places.stagedChunks(), wrong.h, "redgreeN", testing::placedChunks(wrong));
  // A last line cut short by a power cut names nothing.
  std::ofstream(places.stagedChunks() / (wrong.h + ".ranges"), std::ios::app) << "0 3 " + (*chunked.c)[0].h;

  std::vector<std::string> indexed;
  ChunkIndex installedCopy;
  // The third chunk, "six", also lies in the installed copy, so it is left out of the staged
  // chunks expected below even though its bytes in the work file are good.
  installedCopy.emplace((*chunked.c)[2].h, ChunkSpan{0, 3});
  const std::vector<ManifestFile> todo{intact, flipped, shorter, absent, chunked, complete, wrong};
  // The return type is spelled out because a lambda would otherwise return a copy of the index;
  // the reference is to `installedCopy`, which outlives the call.
  const StagedObjects staged = staging.verified(listOf(todo), [&](const ManifestFile& file) -> const ChunkIndex& {
    indexed.push_back(file.p);
    return installedCopy;
  });

  // `complete` began as a work file and counts as a whole staged file now: its joined bytes match
  // the entry's hash.
  EXPECT_THAT(staged.files, ::testing::UnorderedElementsAre(intact.h, complete.h));
  EXPECT_THAT(staged.completed, ::testing::ElementsAre(complete.h));
  // A completed file's chunks lie in its staged copy, for every file that needs them.
  EXPECT_THAT(staged.chunks,
              ::testing::UnorderedElementsAre(::testing::Pair((*chunked.c)[1].h, StagedChunk{chunked.h, 3}),
                                              ::testing::Pair((*wrong.c)[0].h, StagedChunk{wrong.h, 0}),
                                              ::testing::Pair((*complete.c)[0].h, StagedChunk{complete.h, 0, true}),
                                              ::testing::Pair((*complete.c)[1].h, StagedChunk{complete.h, 3, true})));
  // Files still to rebuild need an index of their installed copies, and so do completed
  // ones, which count by their chunks; whole staged files need none.
  EXPECT_THAT(indexed, ::testing::ElementsAre("complete", "chunked", "wrong"));
  EXPECT_TRUE(fs::exists(places.stagedFiles() / intact.h.hex()));
  // What fails its check is deleted, not just left out of the result, so a later run does not come
  // upon it again.
  EXPECT_FALSE(fs::exists(places.stagedFiles() / flipped.h.hex()));
  // The finished work file now lies among the whole files under its own hash, and its notes are
  // gone with it.
  EXPECT_EQ(readFile(places.stagedFiles() / complete.h.hex()), "teneleven");
  EXPECT_FALSE(fs::exists(places.stagedChunks() / (complete.h + ".ranges")));
  EXPECT_FALSE(fs::exists(places.stagedFiles() / wrong.h.hex()));
}

TEST_F(Staging, TheJournalNamesTheBuildUntilStagingIsCleared) {
  EXPECT_FALSE(staging.hasJournal());
  EXPECT_FALSE(staging.journal());
  const Manifest manifest{"2.0",       2, std::nullopt, "Quillmoor.app", std::nullopt, {testing::entryFor({"a", "a"})},
                          std::nullopt};
  staging.noteInstall(manifest);
  EXPECT_TRUE(staging.hasJournal());
  EXPECT_EQ(staging.journal(), manifest);
  for (const auto& entry : fs::directory_iterator(places.stagingDir())) {
    EXPECT_EQ(entry.path().filename(), "install.json") << "no temporary left beside it";
  }

  // Overwrites the journal with broken JSON. hasJournal() asks only whether one is there, while
  // journal() must also be able to read it, so an unfinished install is still noticed when its
  // build can't be named.
  testing::writeFile(root.path() / RootPlaces::installJournalName, std::string("{not json"));
  EXPECT_TRUE(staging.hasJournal());
  EXPECT_FALSE(staging.journal()) << "an unreadable journal names no build";

  // Gives clear() a folder with something in it, so it has to remove a whole tree and not just the
  // journal.
  testing::writeFile(places.stagedFiles() / "leftover", std::string("x"));
  staging.clear();
  EXPECT_FALSE(staging.hasJournal());
  EXPECT_FALSE(fs::exists(places.stagingDir()));
}

}  // namespace
}  // namespace quill
