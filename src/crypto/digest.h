#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// A SHA-256 digest as a record names it, in 40 bytes instead of a 64-character string:
// a game of many files holds hundreds of thousands of them.
//
// Promises: `hex` gives back exactly the text it was made from. Digests are compared as
// that text: a digest written with capitals keeps which characters were capitals, so it
// equals only the same text and never a digest the launcher computes (lower case).
// Errors: made from text that is not 64 hexadecimal characters, std::invalid_argument.
// Threads: a value; share it freely.
class Digest {
 public:
  using Bytes = std::array<std::uint8_t, 32>;

  Digest() = default;
  // From its text, as manifests and file names write it.
  Digest(const std::string& text);  // NOLINT: records are built from text everywhere
  explicit Digest(std::string_view text);
  // A computed digest: lower case.
  explicit Digest(const Bytes& bytes) : bytes_(bytes) {}
  // Nothing when `text` is not 64 hexadecimal characters.
  static std::optional<Digest> parse(std::string_view text);

  std::string hex() const;
  // The same text without an allocation.
  std::array<char, 64> text() const;
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const Digest&, const Digest&) = default;
  friend auto operator<=>(const Digest&, const Digest&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Digest& digest);

 private:
  Bytes bytes_{};
  std::uint64_t capitals_ = 0;  // bit i: character i is an upper-case letter
};

// The text of a digest after other text: file names and addresses.
inline std::string operator+(const std::string& text, const Digest& digest) { return text + digest.hex(); }
inline std::string operator+(const char* text, const Digest& digest) { return text + digest.hex(); }
inline std::string operator+(const Digest& digest, const std::string& text) { return digest.hex() + text; }
inline std::string operator+(const Digest& digest, const char* text) { return digest.hex() + text; }

}  // namespace quill

template <>
struct std::hash<quill::Digest> {
  std::size_t operator()(const quill::Digest& digest) const noexcept {
    // All 32 bytes count: a digest named in a manifest is not necessarily a real one, and
    // names that share their first bytes must not make every lookup a long one.
    std::uint64_t value = 0;
    for (std::size_t at = 0; at < 32; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, digest.bytes().data() + at, sizeof word);
      value = (value ^ word) * 0x9E3779B97F4A7C15ULL;
      value ^= value >> 29;
    }
    return static_cast<std::size_t>(value);
  }
};
