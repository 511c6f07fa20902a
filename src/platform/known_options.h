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
  // The one letter people type for it out of habit ('h' for --help): only named as the
  // option meant when "-h" is refused, never taken for it.
  char habitualLetter = 0;
};

// The first argument after the program path that starts with "--" and names no known
// option (or gives a flag a value), as a message such as
// "unknown option --no-lauch (did you mean --no-launch?)". A value option's value is
// never taken for an option, in either form.
std::optional<std::string> unknownOptionIn(const std::vector<std::string>& arguments,
                                           std::span<const KnownOption> known);

// The same, and every other argument that is neither a known option nor a value
// option's value is refused too: a short option, a bare word, an empty argument, as
// "unknown option -v (did you mean --version?)" or "unexpected argument \"verify\" (did
// you mean --verify?)". For a program that takes no arguments but its options.
std::optional<std::string> unexpectedArgumentIn(const std::vector<std::string>& arguments,
                                                std::span<const KnownOption> known);

// The known option nearest to a mistyped one, when it is only a slip away.
std::optional<std::string_view> closestOption(std::string_view typed, std::span<const KnownOption> known);

}  // namespace quill
