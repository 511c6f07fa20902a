#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The value of a value option at its first occurrence: the argument right after it,
// whatever that looks like, or the text after "=" in the joined form "--option=value".
// Nothing when the option is absent, or given last without a value.
std::optional<std::string> arg(std::string_view option);
std::optional<std::string> argIn(const std::vector<std::string>& arguments, std::string_view option);

// A flag is present when any argument equals it.
bool hasFlag(std::string_view flag);
bool hasFlagIn(const std::vector<std::string>& arguments, std::string_view flag);

}  // namespace quill
