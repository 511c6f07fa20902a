/*
 * Makes Ed25519 keys, signs and verifies through OpenSSL's EVP calls. Private keys travel as PEM
 * text and public keys as raw bytes, so each call builds its own OpenSSL key and context and no
 * state is shared between calls. Making keys and signing throw SignatureError on failure, whereas
 * verify answers every failure with false.
 */
#include "crypto/ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/c_handle.h"

namespace quill::Ed25519 {
namespace {

using Key = CHandle<EVP_PKEY, EVP_PKEY_free>;
using Context = CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

[[noreturn]] void fail(const std::string& what) { throw SignatureError(what); }

}  // namespace

KeyPair generate() {
  const CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
    fail("cannot make an Ed25519 key");
  }
  const Key key(made);
  KeyPair pair;
  pair.publicKey.resize(publicKeySize);
  // Goes in as the room in the buffer and comes back as the bytes written, hence the check
  // afterwards.
  std::size_t size = publicKeySize;
  if (EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &size) != 1 || size != publicKeySize) {
    fail("cannot read the public key");
  }
  const CHandle<BIO, BIO_free> pem(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the PEM text is unencrypted.
  if (!pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("cannot write the private key");
  }
  char* data = nullptr;
  // `data` points into memory the BIO owns, so the text is copied out while `pem` still lives.
  const long length = BIO_get_mem_data(pem.get(), &data);
  pair.privateKeyPem.assign(data, static_cast<std::size_t>(length));
  return pair;
}

std::vector<std::uint8_t> sign(const std::string& privateKeyPem, std::span<const std::uint8_t> message) {
  // Reads the caller's string in place, without a copy.
  const CHandle<BIO, BIO_free> pem(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
  const Key key(pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr) : nullptr);
  // PEM can hold other kinds of key, such as RSA, which would parse well; the type check refuses
  // them.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) fail("not an Ed25519 private key in PEM");
  const Context context(EVP_MD_CTX_new());
  std::vector<std::uint8_t> signature(signatureSize);
  std::size_t size = signatureSize;
  // The digest argument stays null because Ed25519 does its own hashing; it also takes the message
  // in one call, not piece by piece.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
      size != signatureSize) {
    fail("cannot sign");
  }
  return signature;
}

bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> signature,
            std::span<const std::uint8_t> message) {
  if (publicKey.size() != publicKeySize || signature.size() != signatureSize) return false;
  const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  const Context context(EVP_MD_CTX_new());
  // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors, so
  // only exactly 1 counts as valid.
  return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace quill::Ed25519
