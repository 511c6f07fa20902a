#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// One long option a program understands; both programs check their command lines
// against a list of these.
struct KnownOption {
  std::string_view name;
  bool takesValue = false;
};

// The first argument after the program path that starts with "--" and names no known
// option (or gives a flag a value), as a message such as
// "unknown option --no-lauch (did you mean --no-launch?)". A value option's value is
// never taken for an option, in either form.
std::optional<std::string> unknownOptionIn(const std::vector<std::string>& arguments,
                                           std::span<const KnownOption> known);

// The known option nearest to a mistyped one, when it is only a slip away.
std::optional<std::string_view> closestOption(std::string_view typed, std::span<const KnownOption> known);

}  // namespace quill
