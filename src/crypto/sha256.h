#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace quill {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  // Ends the computation; the object must not be updated afterwards.
  Sha256Digest finish();
  // The digest of the bytes so far, while the computation goes on.
  Sha256Digest soFar() const;

  // The digest of one buffer in a single call.
  static Sha256Digest of(std::span<const std::uint8_t> bytes);

  struct ContextDeleter {
    void operator()(void* context) const;
  };

 private:
  std::unique_ptr<void, ContextDeleter> context_;
};

}  // namespace quill
