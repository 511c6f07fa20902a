#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>

#include "crypto/digest.h"
#include "crypto/sha256.h"

namespace quill {
namespace {

const std::string lower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(Digest, GivesBackTheExactTextAndComparesAsThatText) {
  std::string mixed = lower;
  mixed[1] = 'F';
  mixed[63] = '8';
  mixed[10] = 'C';
  for (const std::string& text : {lower, mixed, std::string(64, 'A'), std::string(64, '0')}) {
    EXPECT_EQ(Digest(text).hex(), text);
  }
  // Capitals are no other way of writing the same digest: they never match a computed one.
  const Digest computed(Sha256().finish());  // of no bytes
  EXPECT_EQ(Digest(std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")), computed);
  EXPECT_NE(Digest(std::string("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855")), computed);
  EXPECT_NE(Digest(mixed), Digest(lower));
  EXPECT_EQ((std::unordered_set<Digest>{Digest(lower), Digest(mixed), Digest(lower)}.size()), 2u);
}

TEST(Digest, NamesThatDifferOnlyAtTheEndDoNotShareAHash) {
  // A manifest may name digests that are no real ones; lookups must stay short for them.
  std::unordered_set<std::size_t> hashes;
  for (int i = 0; i < 256; ++i) {
    std::string text(64, '0');
    static constexpr char digits[] = "0123456789abcdef";
    text[62] = digits[i / 16];
    text[63] = digits[i % 16];
    hashes.insert(std::hash<Digest>()(Digest(text)));
  }
  EXPECT_EQ(hashes.size(), 256u);
}

TEST(Digest, RefusesWhatIsNotSixtyFourHexadecimalCharacters) {
  for (const std::string& text : {std::string(), lower.substr(1), lower + "0", "g" + lower.substr(1),
                                  lower.substr(0, 63) + " ", std::string(32, '\0') + lower.substr(32)}) {
    EXPECT_FALSE(Digest::parse(text).has_value()) << text;
    EXPECT_THROW(Digest{text}, std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

TEST(Sha256, TheDigestSoFarLeavesTheComputationGoingOn) {
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  Sha256 digest;
  EXPECT_EQ(Digest(digest.soFar()).hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  digest.update(bytes("te"));
  EXPECT_EQ(digest.soFar(), Sha256::of(bytes("te")));
  EXPECT_EQ(digest.soFar(), Sha256::of(bytes("te"))) << "asked twice, the same";
  digest.update(bytes("st"));
  EXPECT_EQ(Digest(digest.finish()).hex(), lower);  // of "test", as if never asked
}

}  // namespace
}  // namespace quill
