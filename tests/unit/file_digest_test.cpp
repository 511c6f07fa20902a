/*
 * Checks sha256Of, which hashes an open file from its current position to its end, against
 * CDC::sha256 over the same bytes in memory. It also checks mtime, which joins a file's seconds
 * and nanoseconds into one double.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <random>

#include "chunking/cdc.h"
#include "chunking/file_digest.h"
#include "support/open_for_reading.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using testing::openForReading;

TEST(FileDigest, MatchesTheDigestOfTheWholeContent) {
  testing::TempDir dir;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 generator(5);
  // Around the block size: short of it, exactly one block, a block and a bit.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, fileDigestBlockSize - 1, fileDigestBlockSize,
                                 fileDigestBlockSize + 1, 2 * fileDigestBlockSize + 17}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    const auto path = dir / ("file-" + std::to_string(size));
    testing::writeFile(path, bytes);
    EXPECT_EQ(sha256Of(openForReading(path).get()), CDC::sha256(bytes)) << size << " bytes";
  }
  // The known SHA-256 of empty input, written out so that one expectation does not depend on
  // CDC::sha256.
  EXPECT_EQ(sha256Of(openForReading(dir / "file-0").get()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

#ifndef _WIN32  // moves the file's offset with lseek, which takes a POSIX descriptor
TEST(FileDigest, HashesFromWhereTheFileStands) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> bytes = testing::randomBytes(1000, 3);
  testing::writeFile(dir / "file", bytes);
  const UniqueFd file = openForReading(dir / "file");
  // The digest must then cover only the last 900 bytes: sha256Of does not rewind.
  ASSERT_EQ(::lseek(file.get(), 100, SEEK_SET), 100);
  EXPECT_EQ(sha256Of(file.get()), CDC::sha256(std::span(bytes).subspan(100)));
}
#endif

TEST(FileDigest, FailsForWhatCannotBeRead) {
  testing::TempDir dir;
  // A folder opens but cannot be read.
  EXPECT_THROW(sha256Of(openForReading(dir.path()).get()), std::system_error);
}

TEST(Mtime, SecondsWithTheirFraction) {
  FileStatus attributes;
  attributes.modifiedSeconds = 1'700'000'000;
  attributes.modifiedNanoseconds = 123'456'789;
  // Doubles near 1.7 billion lie about 0.00000024 apart, so nine decimals cannot be held exactly;
  // the expected value is therefore computed, rounding included.
  EXPECT_EQ(mtime(attributes), 1'700'000'000.0 + 123'456'789 / 1e9);
  attributes.modifiedNanoseconds = 0;
  EXPECT_EQ(mtime(attributes), 1'700'000'000.0);
  const FileStatus never;
  EXPECT_EQ(mtime(never), 0.0);
}

}  // namespace
}  // namespace quill
