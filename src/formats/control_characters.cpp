#include "formats/control_characters.h"

namespace quill {
namespace {

// How many bytes of a control character start at i, or 0.
std::size_t controlAt(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
  if (byte == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (controlAt(text, i) != 0) return true;
  }
  return false;
}

std::string withoutControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t length = controlAt(text, i); length != 0) {
      out += "\xEF\xBF\xBD";
      i += length;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace quill
