#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace quill::testing {

// A text matched whole by an ECMAScript regular expression (std::regex). GoogleTest's
// own MatchesRegex takes POSIX's extended syntax on POSIX and, on Windows, a simple syntax
// of its own without brackets or groups: this one reads the same on both.
MATCHER_P(FullyMatches, pattern, "matches the regular expression \"" + std::string(pattern) + "\"") {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

}  // namespace quill::testing
