/*
 * Runs byteCountOf over a table of accepted and refused texts, where a refusal is an empty
 * optional.
 */
#include <gtest/gtest.h>

#include "app/byte_count.h"

namespace quill {
namespace {

TEST(ByteCount, ReadsDigitsWithBinarySuffixesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> bytes;
  };
  // The largest G count is 8589934591, or 2^33 - 1: times 2^30 it gives 2^63 - 2^30, while one
  // more gives 2^63, which no longer fits.
  const Case cases[] = {
      {"0", 0},
      {"1536", 1536},
      {"500K", 500 << 10},
      {"2m", std::int64_t{2} << 20},
      {"3G", std::int64_t{3} << 30},
      {"8589934591G", 9223372035781033984},
      {"8589934592G", std::nullopt},  // past the largest 64-bit count
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1.5G", std::nullopt},
      {"1KB", std::nullopt},
      {" 1", std::nullopt},
      {"1T", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(byteCountOf(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace quill
