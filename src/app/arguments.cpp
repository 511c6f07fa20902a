#include "app/arguments.h"

#include <algorithm>

#include "platform/process_arguments.h"

namespace quill {

std::optional<std::string> argIn(const std::vector<std::string>& arguments, std::string_view option) {
  const auto found = std::find(arguments.begin(), arguments.end(), option);
  if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
  return *std::next(found);
}

std::optional<std::string> arg(std::string_view option) { return argIn(processArguments(), option); }

bool hasFlagIn(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

bool hasFlag(std::string_view flag) { return hasFlagIn(processArguments(), flag); }

}  // namespace quill
