#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The value of a value option: the argument right after the option's first
// occurrence, whatever it looks like. Nothing when the option is absent or last.
std::optional<std::string> arg(std::string_view option);
std::optional<std::string> argIn(const std::vector<std::string>& arguments, std::string_view option);

// A flag is present when any argument equals it.
bool hasFlag(std::string_view flag);
bool hasFlagIn(const std::vector<std::string>& arguments, std::string_view flag);

}  // namespace quill
