#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/sha256.h"

namespace quill::testing {

// The vectors' pseudo-random stream: SHA-256(seed + k as 8-byte little-endian) for
// k = 0, 1, 2, ..., concatenated and cut to size.
inline std::vector<std::uint8_t> seedStream(const std::string& seed, std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size + 32);
  std::vector<std::uint8_t> message(seed.begin(), seed.end());
  message.resize(seed.size() + 8);
  for (std::uint64_t k = 0; out.size() < size; ++k) {
    for (int i = 0; i < 8; ++i) message[seed.size() + i] = static_cast<std::uint8_t>(k >> (8 * i));
    const Sha256Digest block = Sha256::of(message);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(size);
  return out;
}

}  // namespace quill::testing
