#pragma once

#include <stdexcept>

namespace quill {

// A setting from the environment or the command line that the launcher cannot use; its
// message names the setting and what was wrong with it.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quill
