#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace quill::testing {

// Incompressible bytes that are the same for the same seed.
inline std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

}  // namespace quill::testing
