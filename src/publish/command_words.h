#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_options.h"

namespace quill {

// The publishing tool's command line cut into its command word and the rest, before the
// command's own options are read.
//
// - The tool-wide flags "--json", "--quiet" and "-q" may come before the command word
//   ("-q verify STORE"); they are moved after it.
// - "-q" is "--quiet" wherever it stands, but as the value of an option that takes one.
//   Any other argument that starts with one "-" is an unknown option.
// - A first argument that is a bare word (no "-", "." or "/" in front or in it; a
//   build's folder is NAME.app) and names no command is a mistyped command, named with
//   the nearest command when it is only a slip away.
//
// `known` is every option of every command, for which take a value. Throws UsageError
// (publish/command_line.h) with the message the tool prints.
struct CommandWords {
  std::optional<std::string> command;  // nothing: a publish
  std::vector<std::string> rest;       // the arguments after the command word, flags moved in
};
CommandWords commandWords(const std::vector<std::string>& arguments, std::span<const std::string_view> commands,
                          std::span<const KnownOption> known);

}  // namespace quill
