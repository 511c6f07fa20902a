#pragma once

#include <stdexcept>
#include <string>

namespace quill {

// A manifest or installed state that cannot be read or written; the message names
// the record and key at fault.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quill
