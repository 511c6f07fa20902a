/*
 * Splits the arguments into a command word and the rest, then normalises the short flags.
 * commandWords looks at the first argument that is no tool-wide flag: a known command is taken
 * out, another bare word throws, and with anything else the whole list is kept as a publish. Only
 * then does readShortFlags walk the rest, using the known options to tell values from flags.
 */
#include "publish/command_words.h"

#include <algorithm>
#include <array>

#include "publish/usage_error.h"

namespace quill {
namespace {

constexpr std::array<std::string_view, 3> toolFlags = {"--json", "--quiet", "-q"};

bool isToolFlag(std::string_view argument) {
  return std::find(toolFlags.begin(), toolFlags.end(), argument) != toolFlags.end();
}

// A word that can only be meant as a command: a build's folder has ".app" in its name.
bool isBareWord(std::string_view argument) {
  return !argument.empty() && argument.find_first_of("-./") == std::string_view::npos;
}

[[noreturn]] void unknownCommand(const std::string& word, std::span<const std::string_view> commands) {
  std::vector<KnownOption> names;
  for (const std::string_view command : commands) names.push_back({command});
  std::string message = "unknown command '" + word + "'";
  if (const auto near = closestOption(word, names)) {
    message += " (did you mean '" + std::string(*near) + "'?)";
  } else {
    message += "; a build to publish is a folder named NAME.app";
  }
  throw UsageError(message);
}

// The option must be spelled in full here. "--name=value" carries its value within itself, so the
// argument after it is read as a flag like the others.
bool takesValue(std::string_view argument, std::span<const KnownOption> known) {
  if (!argument.starts_with("--") || argument.find('=') != std::string_view::npos) return false;
  return std::any_of(known.begin(), known.end(),
                     [&](const KnownOption& option) { return option.takesValue && option.name == argument; });
}

// "-q" as "--quiet"; a value is left as it is, whatever it looks like.
void readShortFlags(std::vector<std::string>& arguments, std::span<const KnownOption> known) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string& argument = arguments[i];
    if (takesValue(argument, known)) {
      // Steps over the value, so a "-q" or "-x" given as one is neither rewritten nor refused. If
      // the option is the last argument, the loop just ends.
      ++i;
    } else if (argument == "-q") {
      argument = "--quiet";
    } else if (argument.starts_with('-') && !argument.starts_with("--")) {
      // A lone "-" ends up here too, unless it is an option's value.
      throw UsageError("unknown option " + argument);
    }
  }
}

}  // namespace

CommandWords commandWords(const std::vector<std::string>& arguments, std::span<const std::string_view> commands,
                          std::span<const KnownOption> known) {
  const auto first = std::find_if_not(arguments.begin(), arguments.end(), isToolFlag);
  CommandWords words;
  if (first != arguments.end() && std::find(commands.begin(), commands.end(), *first) != commands.end()) {
    words.command = *first;
    // Flags from before the command go first, so "-q verify STORE" leaves "-q STORE", which
    // readShortFlags turns into "--quiet STORE".
    words.rest.assign(arguments.begin(), first);
    words.rest.insert(words.rest.end(), first + 1, arguments.end());
  } else if (first != arguments.end() && isBareWord(*first)) {
    unknownCommand(*first, commands);
  } else {
    words.rest = arguments;
  }
  readShortFlags(words.rest, known);
  return words;
}

}  // namespace quill
