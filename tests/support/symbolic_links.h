#pragma once

#include <filesystem>
#include <system_error>

#include "support/temp_dir.h"

namespace quill::testing {

// Whether this system makes symbolic links, tried once. Wine 8 makes none
// (CreateSymbolicLinkW answers "not implemented"), where Windows does for a developer or
// an administrator: a test or case that needs a link is skipped there, saying so.
inline bool makesSymbolicLinks() {
  static const bool works = [] {
    TempDir dir;
    std::error_code error;
    std::filesystem::create_symlink(dir / "target", dir / "link", error);
    return !error;
  }();
  return works;
}

inline constexpr const char* noSymbolicLinks = "this system (Wine 8) makes no symbolic links";

}  // namespace quill::testing
