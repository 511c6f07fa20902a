#include "formats/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace quill {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// Whether any of the eight bytes is below 0x20, a quote or a backslash (exact as a yes or no).
bool anyNeedsEscape(std::uint64_t bytes) {
  const auto hasZeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highBits; };
  const std::uint64_t belowSpace = (bytes - ones * 0x20) & ~bytes & highBits;
  return (belowSpace | hasZeroByte(bytes ^ (ones * '"')) | hasZeroByte(bytes ^ (ones * '\\'))) != 0;
}

bool needsEscape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || c == '"' || c == '\\';
}

}  // namespace

JsonWriter::JsonWriter(Sink sink, std::size_t piece) : sink_(std::move(sink)) { reserve(piece); }

void JsonWriter::makeRoom(std::size_t n) {
  if (sink_ && used_ > 0) {
    sink_({out_.data(), used_});
    used_ = 0;
  }
  reserve(used_ + n);
}

void JsonWriter::finish() {
  if (sink_ && used_ > 0) sink_({out_.data(), used_});
  used_ = 0;
}

void JsonWriter::reserve(std::size_t bytes) {
  if (bytes > out_.size()) out_.resize(std::max(bytes, 2 * out_.size()));
}

std::string JsonWriter::take() {
  out_.resize(used_);
  used_ = 0;
  return std::move(out_);
}

void JsonWriter::separate() {
  if (afterValue_) put(',');
  afterValue_ = false;
}

void JsonWriter::beginObject() {
  separate();
  put('{');
}

void JsonWriter::endObject() {
  put('}');
  afterValue_ = true;
}

void JsonWriter::beginArray() {
  separate();
  put('[');
}

void JsonWriter::endArray() {
  put(']');
  afterValue_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  quoted(name);
  put(':');
}

void JsonWriter::string(std::string_view text) {
  separate();
  quoted(text);
  afterValue_ = true;
}

void JsonWriter::quoted(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  put('"');
  // Copy runs that need no escaping in one go, checking eight bytes at a time:
  // installed.json holds every path and digest of the build.
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t block;
      std::memcpy(&block, text.data() + i, 8);
      if (!anyNeedsEscape(block)) {
        i += 8;
        continue;
      }
    }
    const char c = text[i];
    if (!needsEscape(c)) {
      ++i;
      continue;
    }
    put(text.substr(runStart, i - runStart));
    if (static_cast<unsigned char>(c) >= 0x20) {
      const char escaped[] = {'\\', c};
      put({escaped, 2});
    } else {
      const char escaped[] = {
          '\\', 'u', '0', '0', digits[static_cast<unsigned char>(c) >> 4], digits[static_cast<unsigned char>(c) & 0xF]};
      put({escaped, 6});
    }
    runStart = ++i;
  }
  put(text.substr(runStart));
  put('"');
}

void JsonWriter::integer(std::int64_t value) {
  separate();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  put({buffer, static_cast<std::size_t>(result.ptr - buffer)});
  afterValue_ = true;
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) throw std::domain_error("JSON has no form for a number that is not finite");
  separate();
  char buffer[32];
  // The shortest text that reads back as the same double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  put(text);
  // A bare integer would read back as an integer: "-0" as 0, and digits beyond
  // 64 bits not at all. A fraction keeps it a double.
  if (text.find_first_of(".e") == std::string_view::npos) put(".0");
  afterValue_ = true;
}

void JsonWriter::boolean(bool value) {
  separate();
  put(value ? std::string_view("true") : std::string_view("false"));
  afterValue_ = true;
}

}  // namespace quill
