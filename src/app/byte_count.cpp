/*
 * Turns a size such as "64K" into bytes (65536) by splitting off the unit letter, parsing the rest
 * and multiplying with an overflow check.
 */
#include "app/byte_count.h"

#include <charconv>

namespace quill {

std::optional<std::int64_t> byteCountOf(std::string_view text) {
  std::int64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        unit = std::int64_t{1} << 10;
        break;
      case 'M':
      case 'm':
        unit = std::int64_t{1} << 20;
        break;
      case 'G':
      case 'g':
        unit = std::int64_t{1} << 30;
        break;
      default:
        break;
    }
  }
  if (unit != 1) text.remove_suffix(1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Parsing must reach the end: "1.5G" stops at the dot and is refused, as is "K" alone.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0) return std::nullopt;
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(number, unit, &bytes)) return std::nullopt;
  return bytes;
}

}  // namespace quill
