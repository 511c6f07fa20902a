#include <gmock/gmock.h>

#include "chunking/cdc.h"
#include "engine/root_places.h"
#include "engine/staging_area.h"
#include "platform/file_io.h"
#include "support/published_build.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

class Staging : public ::testing::Test {
 protected:
  testing::TempDir root;
  const RootFolder folder{root.path(), true};
  const StagingArea staging{folder};
  const RootPlaces places{root.path()};
};

TEST_F(Staging, OnlyWhatIsIntactIsTrustedAndWhatIsDamagedGoes) {
  // A chunked file of two chunks, and three whole files.
  const ManifestFile intact = testing::entryFor({"intact", "intact bytes"});
  const ManifestFile flipped = testing::entryFor({"flipped", "flipped bytes"});
  const ManifestFile shorter = testing::entryFor({"shorter", "shorter bytes"});
  const ManifestFile absent = testing::entryFor({"absent", "absent bytes"});
  const auto chunkOf = [](const std::string& bytes) {
    return Chunk{CDC::sha256(testing::bytesOf(bytes)), static_cast<std::int64_t>(bytes.size())};
  };
  ManifestFile chunked = testing::entryFor({"chunked", "onetwo"});
  chunked.c = std::vector<Chunk>{chunkOf("one"), chunkOf("two")};

  testing::writeFile(places.stagedFiles() / intact.h, std::string("intact bytes"));
  testing::writeFile(places.stagedFiles() / flipped.h, std::string("flipped bytez"));
  testing::writeFile(places.stagedFiles() / shorter.h, std::string("short"));
  // The first chunk is damaged; the second lies in the installed copy, so it is not read.
  testing::writeFile(places.stagedChunks() / (*chunked.c)[0].h, std::string("oNe"));
  testing::writeFile(places.stagedChunks() / (*chunked.c)[1].h, std::string("tWo"));

  std::vector<std::string> indexed;
  ChunkIndex installedCopy;
  installedCopy.emplace((*chunked.c)[1].h, ChunkSpan{0, 3});
  const StagedObjects staged =
      staging.verified({intact, flipped, shorter, absent, chunked}, [&](const ManifestFile& file) -> const ChunkIndex& {
        indexed.push_back(file.p);
        return installedCopy;
      });

  EXPECT_THAT(staged.files, ::testing::UnorderedElementsAre(intact.h));
  EXPECT_TRUE(staged.chunks.empty());
  EXPECT_THAT(indexed, ::testing::ElementsAre("chunked"));  // only chunked files need an index
  EXPECT_TRUE(fs::exists(places.stagedFiles() / intact.h));
  EXPECT_FALSE(fs::exists(places.stagedFiles() / flipped.h));
  EXPECT_FALSE(fs::exists(places.stagedChunks() / (*chunked.c)[0].h));
  EXPECT_TRUE(fs::exists(places.stagedChunks() / (*chunked.c)[1].h)) << "held by the installed copy: never read";
}

TEST_F(Staging, TheJournalNamesTheBuildUntilStagingIsCleared) {
  EXPECT_FALSE(staging.hasJournal());
  EXPECT_FALSE(staging.journal());
  const Manifest manifest{"2.0", 2, std::nullopt, "Quillmoor.app", std::nullopt, {testing::entryFor({"a", "a"})},
                          std::nullopt};
  staging.noteInstall(manifest);
  EXPECT_TRUE(staging.hasJournal());
  EXPECT_EQ(staging.journal(), manifest);
  for (const auto& entry : fs::directory_iterator(places.stagingDir())) {
    EXPECT_EQ(entry.path().filename(), "install.json") << "no temporary left beside it";
  }

  testing::writeFile(root.path() / RootPlaces::installJournalName, std::string("{not json"));
  EXPECT_TRUE(staging.hasJournal());
  EXPECT_FALSE(staging.journal()) << "an unreadable journal names no build";

  testing::writeFile(places.stagedFiles() / "leftover", std::string("x"));
  staging.clear();
  EXPECT_FALSE(staging.hasJournal());
  EXPECT_FALSE(fs::exists(places.stagingDir()));
}

}  // namespace
}  // namespace quill
