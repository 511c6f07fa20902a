#include <gtest/gtest.h>

#include <system_error>

#include "chunking/local_chunk_index.h"
#include "support/open_for_reading.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

// The index of a file, read through an open descriptor.
ChunkIndex indexOfFile(const std::filesystem::path& path) {
  return chunkIndexOf(testing::openForReading(path).get(), path);
}

// What the index must hold: every chunk of the cut, the first of equal ones winning.
ChunkIndex expectedIndex(const std::vector<std::uint8_t>& bytes) {
  ChunkIndex index;
  for (const auto& chunk : CDC::chunks(bytes)) {
    index.try_emplace(CDC::sha256(std::span(bytes).subspan(static_cast<std::size_t>(chunk.offset),
                                                          static_cast<std::size_t>(chunk.length))),
                      chunk);
  }
  return index;
}

TEST(LocalChunkIndex, IndexesEveryChunkOfALargeFile) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> bytes = testing::randomBytes(72'000'000, 9);  // several windows
  testing::writeFile(dir / "big", bytes);

  const ChunkIndex index = indexOfFile(dir / "big");
  EXPECT_GT(index.size(), 10u);
  EXPECT_EQ(index, expectedIndex(bytes));
}

TEST(LocalChunkIndex, FirstOfEqualChunksWins) {
  testing::TempDir dir;
  // Equal bytes are cut every maxSize: ten equal chunks, read through more than one
  // window, then a shorter one.
  const std::vector<std::uint8_t> bytes(10 * CDC::maxSize + 100, 0x11);
  testing::writeFile(dir / "equal", bytes);
  const ChunkIndex index = indexOfFile(dir / "equal");
  ASSERT_EQ(index.size(), 2u);
  const std::string full = CDC::sha256(std::span(bytes).first(CDC::maxSize));
  EXPECT_EQ(index.at(full), (ChunkSpan{0, CDC::maxSize}));
}

TEST(LocalChunkIndex, SmallAndEmptyFilesAndAFolder) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> small(1000, 3);
  testing::writeFile(dir / "small", small);
  testing::writeFile(dir / "empty", std::string());
  EXPECT_EQ(indexOfFile(dir / "small"), (ChunkIndex{{CDC::sha256(small), ChunkSpan{0, 1000}}}));
  EXPECT_TRUE(indexOfFile(dir / "empty").empty());
  EXPECT_THROW(indexOfFile(dir.path()), std::system_error);
}

}  // namespace
}  // namespace quill
