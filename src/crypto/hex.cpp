/*
 * Writes byte i at positions 2i and 2i + 1, high half first: 0x0A becomes "0a".
 */
#include "crypto/hex.h"

namespace quill {

std::string encodeHex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace quill
