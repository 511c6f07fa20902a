#include <gmock/gmock.h>

#include "crypto/base64.h"
#include "crypto/ed25519.h"

namespace quill {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

TEST(Base64, TheStandardVectorsBothWays) {
  // RFC 4648, section 10.
  const std::vector<std::pair<std::string, std::string>> vectors = {{"f", "Zg=="},         {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encodeBase64(bytesOf(plain)), encoded);
    EXPECT_EQ(decodeBase64(encoded), bytesOf(plain)) << encoded;
  }
}

TEST(Base64, RefusesEverythingElse) {
  for (const std::string_view bad :
       {"", "Zg=", "Zg", "Zh==", "Zm9=", "Zm9v!A==", "====", "Zg==Zg==", "Zm 9v", "Zm9v\n"}) {
    EXPECT_FALSE(decodeBase64(bad).has_value()) << bad;
  }
}

TEST(Ed25519Signature, TheRfcVectorAndItsNearMisses) {
  // RFC 8032, section 7.1, test 1: the empty message.
  const auto publicKey = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto signature = fromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
      "65"
      "5141438e7a100b");
  EXPECT_TRUE(Ed25519::verify(publicKey, signature, {}));
  EXPECT_FALSE(Ed25519::verify(publicKey, signature, bytesOf("x")));
  signature[10] ^= 1;
  EXPECT_FALSE(Ed25519::verify(publicKey, signature, {}));
  EXPECT_FALSE(Ed25519::verify(std::span(publicKey).first(31), signature, {}));
}

TEST(Ed25519Signature, AFreshKeySignsWhatOnlyItsPublicKeyAccepts) {
  const Ed25519::KeyPair pair = Ed25519::generate();
  const Ed25519::KeyPair other = Ed25519::generate();
  EXPECT_THAT(pair.privateKeyPem, ::testing::StartsWith("-----BEGIN PRIVATE KEY-----\n"));
  ASSERT_EQ(pair.publicKey.size(), Ed25519::publicKeySize);
  const auto message = bytesOf("{\"build\":12}");
  const auto signature = Ed25519::sign(pair.privateKeyPem, message);
  EXPECT_EQ(signature.size(), Ed25519::signatureSize);
  EXPECT_TRUE(Ed25519::verify(pair.publicKey, signature, message));
  EXPECT_FALSE(Ed25519::verify(other.publicKey, signature, message));
  EXPECT_THROW(Ed25519::sign("not a key", message), SignatureError);
}

}  // namespace
}  // namespace quill
