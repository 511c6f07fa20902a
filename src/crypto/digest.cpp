/*
 * Packs the 64 characters of a digest into 32 bytes and a mask of the capitals among them, and
 * unpacks both into the same text. parse does the checking for the constructors that take text,
 * and hex and the stream operator build on text().
 */
#include "crypto/digest.h"

#include <ostream>
#include <stdexcept>

namespace quill {
namespace {

// The value of each character as a hexadecimal digit; -1 for no digit.
constexpr std::array<std::int8_t, 256> digitValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}();

}  // namespace

Digest::Digest(const std::string& text) : Digest(std::string_view(text)) {}

Digest::Digest(std::string_view text) {
  const std::optional<Digest> parsed = parse(text);
  if (!parsed) throw std::invalid_argument("not a SHA-256 digest of 64 hexadecimal characters");
  *this = *parsed;
}

std::optional<Digest> Digest::parse(std::string_view text) {
  // Checked first, because the loops below index all 64 characters.
  if (text.size() != 64) return std::nullopt;
  Digest digest;
  int invalid = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = digitValues[static_cast<unsigned char>(text[2 * i])];
    const int low = digitValues[static_cast<unsigned char>(text[2 * i + 1])];
    // A -1 sets the sign bit and OR never clears it, so one test after the loop catches a bad
    // character at any position.
    invalid |= high | low;
    digest.bytes_[i] = static_cast<std::uint8_t>(((high & 0xF) << 4) | (low & 0xF));
  }
  if (invalid < 0) return std::nullopt;
  for (std::size_t i = 0; i < 64; ++i) {
    // A text that starts with "aB" has 0xAB as its first byte and bit 1 set here.
    if (text[i] >= 'A' && text[i] <= 'F') digest.capitals_ |= std::uint64_t{1} << i;
  }
  return digest;
}

std::array<char, 64> Digest::text() const {
  static constexpr char lower[] = "0123456789abcdef";
  static constexpr char upper[] = "0123456789ABCDEF";
  std::array<char, 64> text{};
  for (std::size_t i = 0; i < 32; ++i) {
    text[2 * i] = lower[bytes_[i] >> 4];
    text[2 * i + 1] = lower[bytes_[i] & 0xF];
  }
  // rest & (rest - 1) clears the lowest set bit, so the loop runs once per capital, and
  // __builtin_ctzll never sees 0, for which it is undefined. With bit 1 set, i is 1 and the low
  // half of byte 0 is written again in upper case.
  for (std::uint64_t rest = capitals_; rest != 0; rest &= rest - 1) {
    const auto i = static_cast<std::size_t>(__builtin_ctzll(rest));
    text[i] = upper[(i % 2 == 0 ? bytes_[i / 2] >> 4 : bytes_[i / 2] & 0xF)];
  }
  return text;
}

std::string Digest::hex() const {
  const std::array<char, 64> chars = text();
  return {chars.data(), chars.size()};
}

std::ostream& operator<<(std::ostream& out, const Digest& digest) { return out << digest.hex(); }

}  // namespace quill
