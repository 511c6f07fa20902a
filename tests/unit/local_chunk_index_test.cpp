#include <gtest/gtest.h>

#include <system_error>

#include "chunking/file_digest.h"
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

// One read gives what two would: the digest of a read to the end and the index of a
// cut. Sizes below a chunk's least and below a window (8 MiB), read on the calling
// thread alone, and across two and several windows, the digest on a thread of its own.
TEST(DigestAndChunkIndex, SameAsHashingThenCutting) {
  testing::TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{CDC::minSize} + 1,
                                 std::size_t{6'000'000}, std::size_t{(8 << 20) + 12345}, std::size_t{40'000'000}}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> bytes = testing::randomBytes(size, size + 1);
    const auto path = dir / "file";
    testing::writeFile(path, bytes);

    const DigestAndIndex once = digestAndChunkIndexOf(testing::openForReading(path).get(), path);
    EXPECT_EQ(once.digest, sha256Of(testing::openForReading(path).get()));
    EXPECT_EQ(once.index, indexOfFile(path));
    EXPECT_EQ(once.digest, CDC::sha256(bytes));
    EXPECT_EQ(once.index, expectedIndex(bytes));
  }
  EXPECT_THROW(digestAndChunkIndexOf(testing::openForReading(dir.path()).get(), dir.path()), std::system_error);
}

}  // namespace
}  // namespace quill
