/*
 * Quotes a value for an error message, with control bytes escaped so that a newline shows as \x0a.
 */
#include "formats/format_error.h"

#include <cstdio>

namespace quill {

std::string shown(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed, and pass for a
    // control byte.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace quill
