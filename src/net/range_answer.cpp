/*
 * Reads a Content-Range value into numbers and checks the form of entity tags. parseContentRange
 * eats its view from the front through takeNumber and take, so each step sees only what the
 * earlier ones left, and the first mismatch ends in nullopt. isStrongEntityTag stands apart and
 * only inspects its text.
 */
#include "net/range_answer.h"

#include <charconv>

namespace quill {
namespace {

// A decimal number at the front of `text`, taken off it; digits only.
std::optional<std::int64_t> takeNumber(std::string_view& text) {
  // from_chars would accept a minus sign, so the first character must be a digit; a number too big
  // for 64 bits fails below.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool take(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

bool isBytesUnit(std::string_view unit) {
  constexpr std::string_view bytes = "bytes";
  if (unit.size() != bytes.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    if ((unit[i] | 0x20) != bytes[i]) return false;  // the unit is case-insensitive
  }
  return true;
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || !isBytesUnit(text.substr(0, space))) return std::nullopt;
  text.remove_prefix(space + 1);
  const auto first = takeNumber(text);
  if (!first || !take(text, '-')) return std::nullopt;
  const auto last = takeNumber(text);
  if (!last || !take(text, '/')) return std::nullopt;
  const auto complete = takeNumber(text);
  // Leftover text fails too. Positions count from 0, so of 1000 bytes the highest last one is 999.
  if (!complete || !text.empty() || *first > *last || *last >= *complete) return std::nullopt;
  return ContentRange{*first, *last, *complete};
}

bool isStrongEntityTag(std::string_view tag) {
  // The size check keeps a lone quote from serving as both ends.
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
  for (const char c : tag.substr(1, tag.size() - 2)) {
    const auto code = static_cast<unsigned char>(c);
    if (code == '"' || code < 0x21 || code > 0x7E) return false;
  }
  return true;
}

}  // namespace quill
