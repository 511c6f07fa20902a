#pragma once

#include <stdexcept>
#include <string>

namespace quill {

// The engine's own error. Its description is exactly its message, which is what a
// player or a log line gets to see.
class LauncherError : public std::runtime_error {
 public:
  explicit LauncherError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

}  // namespace quill
