/*
 * Checks that DigestTable and DigestSet hold one entry for each distinct digest and find it by
 * value, also after thousands of insertions.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/plans/digest_table.h"

namespace quill {
namespace {

Digest numbered(int n) {
  char text[65];
  // The number is padded with zeros to 64 hexadecimal digits, and the 65th byte holds the closing
  // NUL. Distinct numbers therefore give distinct digests that differ only near the end.
  std::snprintf(text, sizeof text, "%064x", n);
  return Digest(std::string(text));
}

TEST(DigestTable, KeepsOneValueADigestThroughGrowth) {
  std::vector<Digest> digests;
  for (int n = 0; n < 5000; ++n) digests.push_back(numbered(n));
  DigestTable<int> table;
  for (int n = 0; n < 5000; ++n) EXPECT_TRUE(table.insert(digests[n], n).second);
  // The same digests again, held elsewhere: found by value, values unchanged.
  for (int n = 0; n < 5000; ++n) {
    const Digest copy = numbered(n);
    // Inserting a digest already present returns a pointer to the stored value and ignores the -1.
    const auto [value, added] = table.insert(copy, -1);
    EXPECT_FALSE(added);
    EXPECT_EQ(*value, n);
    ASSERT_NE(table.find(copy), nullptr);
    EXPECT_EQ(*table.find(copy), n);
  }
  EXPECT_EQ(table.size(), 5000u);
  EXPECT_EQ(table.find(numbered(5000)), nullptr);
  *table.find(digests[7]) = 70;
  // The write through the pointer from find must show in a later lookup.
  EXPECT_EQ(*table.find(numbered(7)), 70);
}

TEST(DigestTable, TellsDigestsApartAsTheirTextDoes) {
  const Digest lower(std::string(64, 'a'));
  const Digest upper(std::string(64, 'A'));
  DigestSet set(2);
  EXPECT_FALSE(set.contains(lower));
  EXPECT_TRUE(set.insert(lower).second);
  // Case is part of the key, so the same letters in capitals make a second entry.
  EXPECT_FALSE(set.contains(upper));
  EXPECT_TRUE(set.insert(upper).second);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(DigestSet().find(lower), nullptr);
}

}  // namespace
}  // namespace quill
