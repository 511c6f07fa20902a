/*
 * Checks the content-defined chunker and its hex and SHA-256 helpers. The chunk tests compare
 * exact spans at the size limits, then look at properties of larger buffers: chunks join without
 * gaps, and an edit moves only the boundaries near it.
 */
#include <gtest/gtest.h>

#include <set>

#include "chunking/cdc.h"
#include "support/random_bytes.h"

namespace quill {
namespace {

using testing::randomBytes;

TEST(CdcGear, FollowsTheDigestRule) {
  const auto& gear = CDC::gear();
  EXPECT_EQ(gear[0], 0x6E340B9CFFB37A98ULL);
  EXPECT_EQ(gear[255], 0xA8100AE6AA1940D0ULL);
  for (const std::uint64_t entry : gear) EXPECT_NE(entry & CDC::mask, 0u);
}

struct CutCase {
  const char* name;
  std::vector<std::uint8_t> buffer;
  std::vector<ChunkSpan> expected;
};

// Spans are offset and length. The last chunk may be shorter than the minimum, being whatever is
// left: 2 * max + 5 equal bytes give two chunks of max and one of 5.
TEST(CdcChunks, SizesAtTheLimits) {
  const std::int64_t max = CDC::maxSize;
  // Equal bytes never make a boundary, so only the size limit cuts them.
  const std::vector<CutCase> cases = {
      {"empty", {}, {}},
      {"one byte", {42}, {{0, 1}}},
      {"exactly the unhashed prefix", randomBytes(CDC::minSize, 1), {{0, CDC::minSize}}},
      {"one byte past the prefix", randomBytes(CDC::minSize + 1, 2), {{0, CDC::minSize + 1}}},
      {"maximum without a boundary", std::vector<std::uint8_t>(max, 7), {{0, max}}},
      {"one byte more", std::vector<std::uint8_t>(max + 1, 7), {{0, max}, {max, 1}}},
      {"equal bytes", std::vector<std::uint8_t>(2 * max + 5, 0xAB), {{0, max}, {max, max}, {2 * max, 5}}},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(CDC::chunks(testCase.buffer), testCase.expected) << testCase.name;
  }
}

TEST(CdcChunks, CoverTheBufferWithinTheLimits) {
  const auto buffer = randomBytes(20'000'000, 3);
  const auto list = CDC::chunks(buffer);
  ASSERT_GT(list.size(), 5u);
  std::int64_t next = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each chunk must start where the one before ended; together with the final sum this rules out
    // gaps, overlaps and a lost tail.
    EXPECT_EQ(list[i].offset, next);
    EXPECT_LE(list[i].length, CDC::maxSize);
    // The last chunk is exempt from the lower limit.
    if (i + 1 < list.size()) {
      EXPECT_GT(list[i].length, CDC::minSize);
    }
    next += list[i].length;
  }
  EXPECT_EQ(next, static_cast<std::int64_t>(buffer.size()));
}

TEST(CdcChunks, BoundariesDependOnlyOnNearbyBytes) {
  // A change early in a buffer leaves the later boundaries where they were, shifted.
  auto original = randomBytes(16'000'000, 4);
  auto edited = original;
  edited.insert(edited.begin() + 1'000'000, 777, 0x55);
  const auto before = CDC::chunks(original);
  const auto after = CDC::chunks(edited);

  std::set<std::int64_t> shifted;
  for (const auto& chunk : before) {
    // Only boundaries well past the insertion at 1,000,000 are compared, which leaves the chunker
    // room to fall back into step. One at 7,000,000 is expected at 7,000,777.
    if (chunk.offset > 6'000'000) shifted.insert(chunk.offset + 777);
  }
  std::size_t matched = 0;
  for (const auto& chunk : after) matched += shifted.count(chunk.offset);
  // Offsets do not repeat within a list, so equal numbers mean that each expected boundary was
  // found.
  EXPECT_EQ(matched, shifted.size());
}

TEST(CdcHex, TwoLowerCaseDigitsPerByte) {
  // 0x00 and 0x0f show that leading zeros are kept.
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0x10, 0xab, 0xff};
  EXPECT_EQ(CDC::hex(bytes), "000f10abff");
  EXPECT_EQ(CDC::hex({}), "");
}

TEST(CdcSha256, KnownDigests) {
  EXPECT_EQ(CDC::sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(CDC::sha256({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quill
