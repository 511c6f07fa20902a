#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quill {

// A key or signature OpenSSL will not take.
class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ed25519 through OpenSSL's EVP interface: the publisher signs manifests with a private
// key, launchers check them with the public keys they were built with.
namespace Ed25519 {

inline constexpr std::size_t publicKeySize = 32;
inline constexpr std::size_t signatureSize = 64;

struct KeyPair {
  std::string privateKeyPem;            // PKCS #8
  std::vector<std::uint8_t> publicKey;  // the raw 32 bytes
};
KeyPair generate();

// The 64-byte signature of `message`. Throws SignatureError for a key that is not an
// Ed25519 private key in PEM.
std::vector<std::uint8_t> sign(const std::string& privateKeyPem, std::span<const std::uint8_t> message);

// Whether `signature` is `publicKey`'s signature of exactly `message`; false for keys
// and signatures of the wrong size too.
bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> signature,
            std::span<const std::uint8_t> message);

}  // namespace Ed25519
}  // namespace quill
