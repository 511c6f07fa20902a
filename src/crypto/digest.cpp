#include "crypto/digest.h"

#include <ostream>
#include <stdexcept>

namespace quill {
namespace {

// The value of a hexadecimal digit and whether it is a capital; -1 for no digit.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Digest::Digest(const std::string& text) : Digest(std::string_view(text)) {}

Digest::Digest(std::string_view text) {
  const std::optional<Digest> parsed = parse(text);
  if (!parsed) throw std::invalid_argument("not a SHA-256 digest of 64 hexadecimal characters");
  *this = *parsed;
}

std::optional<Digest> Digest::parse(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Digest digest;
  for (std::size_t i = 0; i < 64; ++i) {
    const int value = digitValue(text[i]);
    if (value < 0) return std::nullopt;
    if (text[i] >= 'A' && text[i] <= 'F') digest.capitals_ |= std::uint64_t{1} << i;
    digest.bytes_[i / 2] = static_cast<std::uint8_t>(digest.bytes_[i / 2] | (value << (i % 2 == 0 ? 4 : 0)));
  }
  return digest;
}

std::array<char, 64> Digest::text() const {
  static constexpr char lower[] = "0123456789abcdef";
  static constexpr char upper[] = "0123456789ABCDEF";
  std::array<char, 64> text{};
  for (std::size_t i = 0; i < 64; ++i) {
    const unsigned value = i % 2 == 0 ? bytes_[i / 2] >> 4 : bytes_[i / 2] & 0xF;
    text[i] = ((capitals_ >> i) & 1) != 0 ? upper[value] : lower[value];
  }
  return text;
}

std::string Digest::hex() const {
  const std::array<char, 64> chars = text();
  return {chars.data(), chars.size()};
}

std::ostream& operator<<(std::ostream& out, const Digest& digest) { return out << digest.hex(); }

}  // namespace quill
