#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quill {

// A manifest or installed state that cannot be read or written; the message names
// the record and key at fault.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

// A value quoted in an error message: printable bytes as they are, the others as \xNN.
std::string shown(std::string_view value);

}  // namespace quill
