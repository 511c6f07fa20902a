#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quill {

// The engine's own error. Its description is exactly its message, which is what a
// player or a log line gets to see.
class LauncherError : public std::runtime_error {
 public:
  explicit LauncherError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// Whether an error says the disk (or the player's quota) is full: no retry helps then.
inline bool isNoSpace(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  return system != nullptr && system->code().category() == std::generic_category() &&
         (system->code().value() == ENOSPC || system->code().value() == EDQUOT);
}

}  // namespace quill
