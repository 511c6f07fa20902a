/*
 * Finds options by scanning an argument list from the front; the variants ending in In take the
 * list, and the short ones pass this process's own arguments to them, so both follow the same
 * rule.
 */
#include "app/arguments.h"

#include <algorithm>

#include "platform/process_arguments.h"

namespace quill {

std::optional<std::string> argIn(const std::vector<std::string>& arguments, std::string_view option) {
  for (auto at = arguments.begin(); at != arguments.end(); ++at) {
    if (*at == option) {
      if (std::next(at) == arguments.end()) return std::nullopt;
      return *std::next(at);
    }
    // "--install-dir=/x" is the same as "--install-dir /x".
    if (at->size() > option.size() && at->starts_with(option) && (*at)[option.size()] == '=') {
      // For the option "--lang", the argument "--lang=de" yields "de", and "--lang=" yields an
      // empty string, which callers can tell apart from nothing.
      return at->substr(option.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> arg(std::string_view option) { return argIn(processArguments(), option); }

bool hasFlagIn(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

bool hasFlag(std::string_view flag) { return hasFlagIn(processArguments(), flag); }

}  // namespace quill
