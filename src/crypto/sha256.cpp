/*
 * Computes SHA-256 with OpenSSL, either piece by piece through a context each object owns or in
 * one call for a whole buffer. Both ways share one algorithm object, fetched at first use. A
 * failed OpenSSL call becomes an exception, so a digest that is returned is always complete.
 */
#include "crypto/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace quill {
namespace {

// Fetched once: OpenSSL 3 otherwise looks the algorithm up again at every init.
const EVP_MD* sha256Algorithm() {
  // Initialising a local static is thread-safe, so threads hashing at once share one fetch. If it
  // throws, the next call tries again. The object is kept until the process ends.
  static EVP_MD* const algorithm = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) throw std::runtime_error("OpenSSL offers no SHA-256");
    return fetched;
  }();
  return algorithm;
}

EVP_MD_CTX* contextOf(const std::unique_ptr<void, Sha256::ContextDeleter>& context) {
  return static_cast<EVP_MD_CTX*>(context.get());
}

[[noreturn]] void failed(const char* step) { throw std::runtime_error(std::string("SHA-256 ") + step + " failed"); }

}  // namespace

// The header holds the context as void*, which keeps OpenSSL's types out of it; the cast back
// happens here and in contextOf.
void Sha256::ContextDeleter::operator()(void* context) const { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context)); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  if (EVP_DigestInit_ex(contextOf(context_), sha256Algorithm(), nullptr) != 1) failed("init");
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(contextOf(context_), bytes.data(), bytes.size()) != 1) failed("update");
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(contextOf(context_), digest.data(), &length) != 1 || length != digest.size()) failed("final");
  return digest;
}

Sha256Digest Sha256::soFar() const {
  // Finalising ends a context, so the copy is finalised and context_ can still take updates.
  const std::unique_ptr<void, ContextDeleter> copy(EVP_MD_CTX_new());
  if (!copy) throw std::bad_alloc();
  if (EVP_MD_CTX_copy_ex(contextOf(copy), contextOf(context_)) != 1) failed("copy");
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(contextOf(copy), digest.data(), &length) != 1 || length != digest.size()) failed("final");
  return digest;
}

// Needs no Sha256 object, and its working state is local to the call, so several threads may hash
// different buffers at once.
Sha256Digest Sha256::of(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256Algorithm(), nullptr) != 1 ||
      length != digest.size()) {
    failed("digest");
  }
  return digest;
}

}  // namespace quill
