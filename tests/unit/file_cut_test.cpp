/*
 * Compares cutFile, which reads a file through windows, with CDC::chunks run over the same bytes
 * in memory: spans, digests and the bytes handed to both callbacks must agree. It also checks that
 * an exception from either callback reaches the caller, and that an empty file yields no chunks.
 * The callbacks may run on other threads, so what they share is guarded or used by one of them
 * alone.
 */
#include "chunking/file_cut.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "support/open_for_reading.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using testing::openForReading;
using testing::randomBytes;

// Sizes around the windows the file is read through (8 MiB) and the most a chunk spans:
// below a window on the calling thread alone, from a window on with helpers, the bytes
// read on a thread of their own.
TEST(CutFile, ChunksDigestsAndBytesAsTheWholeFileWouldGive) {
  testing::TempDir dir;
  // One byte over the largest chunk forces a second chunk; 8 << 20 fills one window exactly, 12345
  // more spill into a second, and 40,000,000 bytes need five.
  for (const std::size_t size : {std::size_t{1000}, std::size_t{CDC::maxSize + 1}, std::size_t{8 << 20},
                                 std::size_t{(8 << 20) + 12345}, std::size_t{40'000'000}}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> bytes = randomBytes(size, size);
    testing::writeFile(dir / "file", bytes);

    // Helpers may call the sink at the same time and in any order, hence the lock and a map keyed
    // by offset. The vector below needs no lock, as the reader gets its pieces one after another.
    std::mutex sunk;
    std::map<std::int64_t, std::string> sinkSaw;  // offset -> digest of the bytes it was given
    std::vector<std::uint8_t> read;
    const std::vector<CutChunk> chunks = cutFile(
        openForReading(dir / "file").get(), dir / "file",
        [&](const CutChunk& chunk, std::span<const std::uint8_t> piece) {
          std::lock_guard lock(sunk);
          EXPECT_EQ(static_cast<std::int64_t>(piece.size()), chunk.span.length);
          sinkSaw.emplace(chunk.span.offset, CDC::sha256(piece));
        },
        [&](std::span<const std::uint8_t> piece) { read.insert(read.end(), piece.begin(), piece.end()); });

    EXPECT_TRUE(read == bytes) << "every byte once, in order";
    const std::vector<ChunkSpan> expected = CDC::chunks(bytes);
    // These stop the test at a mismatch, because the loop below indexes chunks by the expected
    // count.
    ASSERT_EQ(chunks.size(), expected.size());
    ASSERT_EQ(sinkSaw.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(chunks[i].span, expected[i]) << i;
      const std::string digest = CDC::sha256(std::span(bytes).subspan(static_cast<std::size_t>(expected[i].offset),
                                                                      static_cast<std::size_t>(expected[i].length)));
      EXPECT_EQ(CDC::hex(chunks[i].digest), digest) << i;
      // If the sink never saw this offset, the lookup yields an empty string and the comparison
      // fails.
      EXPECT_EQ(sinkSaw[expected[i].offset], digest) << i;
    }
  }
}

// Whether the bytes' reader runs on the calling thread (the smaller file) or its own.
TEST(CutFile, WhatTheSinkOrTheReaderThrowsComesOutOnceTheCutIsDone) {
  testing::TempDir dir;
  // The first size is below the window of 8,388,608 bytes, the second well above it.
  for (const std::size_t size : {std::size_t{6'000'000}, std::size_t{40'000'000}}) {
    testing::writeFile(dir / "file", randomBytes(size, 3));
    for (const bool readerThrows : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (readerThrows ? " reader" : " sink"));
      int calls = 0;
      std::mutex counted;
      const auto count = [&] {
        std::lock_guard lock(counted);
        ++calls;
      };
      const ChunkSink sink = [&](const CutChunk&, std::span<const std::uint8_t>) {
        // Only one of the two callbacks throws in each round, so the exception and the count have
        // a known source.
        if (readerThrows) return;
        count();
        throw std::runtime_error("disk full");
      };
      EXPECT_THROW(cutFile(openForReading(dir / "file").get(), dir / "file", sink,
                           [&](std::span<const std::uint8_t>) {
                             if (!readerThrows) return;
                             count();
                             throw std::runtime_error("cannot hash");
                           }),
                   std::runtime_error);
      // Several helpers may reach the throw before the cut stops, so the exact number is not
      // fixed, though only one exception comes out.
      EXPECT_GE(calls, 1);
    }
  }
}

TEST(CutFile, EmptyFileHasNoChunks) {
  testing::TempDir dir;
  testing::writeFile(dir / "empty", std::string());
  // Both callbacks are left out here: they are optional.
  EXPECT_TRUE(cutFile(openForReading(dir / "empty").get(), dir / "empty").empty());
}

}  // namespace
}  // namespace quill
