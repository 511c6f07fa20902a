#include "formats/json_writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quill {

void JsonWriter::separate() {
  if (afterValue_) out_ += ',';
  afterValue_ = false;
}

void JsonWriter::beginObject() {
  separate();
  out_ += '{';
}

void JsonWriter::endObject() {
  out_ += '}';
  afterValue_ = true;
}

void JsonWriter::beginArray() {
  separate();
  out_ += '[';
}

void JsonWriter::endArray() {
  out_ += ']';
  afterValue_ = true;
}

void JsonWriter::key(std::string_view name) {
  string(name);
  out_ += ':';
  afterValue_ = false;
}

void JsonWriter::string(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  separate();
  out_ += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += c;
    } else if (byte < 0x20) {
      out_ += "\\u00";
      out_ += digits[byte >> 4];
      out_ += digits[byte & 0xF];
    } else {
      out_ += c;
    }
  }
  out_ += '"';
  afterValue_ = true;
}

void JsonWriter::integer(std::int64_t value) {
  separate();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  afterValue_ = true;
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) throw std::domain_error("JSON has no form for a number that is not finite");
  separate();
  char buffer[32];
  // The shortest text that reads back as the same double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out_ += text;
  // A bare integer would read back as an integer: "-0" as 0, and digits beyond
  // 64 bits not at all. A fraction keeps it a double.
  if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
  afterValue_ = true;
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  afterValue_ = true;
}

}  // namespace quill
