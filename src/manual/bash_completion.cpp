/*
 * Builds the text of a bash function that fills `COMPREPLY`, plus the `complete` line that
 * registers it. The options and their value names come from the parsed help, the command words and
 * fixed value lists from `CompletionWords`. The order of the pieces matters, as most end in
 * `return`: a value after an option goes first, then words with a dash, then command words, and
 * files take what is left.
 */
#include "manual/bash_completion.h"

#include <algorithm>

namespace quill {
namespace {

std::string joined(const std::vector<std::string>& words, std::string_view between) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : std::string(between)) + word;
  return out;
}

bool namesAFile(const std::string& value) {
  return value.find("PATH") != std::string::npos || value.find("FILE") != std::string::npos ||
         value.find("ZIP") != std::string::npos;
}

// `mapfile -t` makes each line of output one match. The `--` keeps compgen from reading a `$cur`
// such as "--st" as an option of its own.
std::string offering(const std::string& list) {
  return "mapfile -t COMPREPLY < <(compgen -W '" + list + "' -- \"$cur\")";
}

// What comes after an option that takes a value, by the option: a `case` on `prev`.
std::string valueCase(const HelpText& help, const CompletionWords& words) {
  std::vector<std::string> folders, files, others;
  std::string out = "  case $prev in\n";
  for (const std::string& option : optionsIn(help)) {
    const std::string value = valueOf(help, option);
    // A flag gets no branch here, so the word after it falls through to the later steps.
    if (value.empty()) continue;
    if (const auto listed = words.values.find(option); listed != words.values.end()) {
      out += "    " + option + ") " + offering(joined(listed->second, " ")) + "; return ;;\n";
    } else if (value.find("DIR") != std::string::npos) {
      folders.push_back(option);
    } else if (namesAFile(value)) {
      files.push_back(option);
    } else {
      others.push_back(option);
    }
  }
  // Options of one kind share a branch, as in `--a|--b)`. An empty list must write none, since a
  // bare `)` is no valid pattern.
  if (!folders.empty())
    out += "    " + joined(folders, "|") + ") mapfile -t COMPREPLY < <(compgen -d -- \"$cur\"); return ;;\n";
  if (!files.empty())
    out += "    " + joined(files, "|") + ") mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;\n";
  // Without this early return the script would go on and offer files for a value it knows nothing
  // about.
  if (!others.empty()) out += "    " + joined(others, "|") + ") COMPREPLY=(); return ;;\n";
  return out + "  esac\n";
}

// `command`: the first word after the leading flags, empty while none has come.
std::string commandWord(const CompletionWords& words) {
  std::string out = "  local command= i\n";
  // Stops before the word under the cursor, so a command still being typed leaves `command` empty
  // and can be completed.
  out += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  if (words.leading.empty()) {
    out += "    command=${COMP_WORDS[i]}; break\n";
  } else {
    out += "    case ${COMP_WORDS[i]} in\n";
    out += "      " + joined(words.leading, "|") + ") ;;\n";
    out += "      *) command=${COMP_WORDS[i]}; break ;;\n";
    out += "    esac\n";
  }
  return out + "  done\n";
}

// A word that starts with "-": the options of the command the line names.
std::string optionCase(const HelpText& help, const CompletionWords& words) {
  std::string out = "  if [[ $cur == -* ]]; then\n";
  if (words.optionsOf.empty()) {
    out += "    " + offering(joined(optionsIn(help), " ")) + "\n";
  } else {
    out += "    local options\n";
    out += "    case $command in\n";
    for (const auto& [command, options] : words.optionsOf) {
      // The empty key sorts first in the map, and its `*)` would match ahead of every named
      // command, so it is held back until after the loop.
      if (!command.empty()) out += "      " + command + ") options='" + joined(options, " ") + "' ;;\n";
    }
    const auto rest = words.optionsOf.find("");
    if (rest != words.optionsOf.end()) out += "      *) options='" + joined(rest->second, " ") + "' ;;\n";
    out += "    esac\n";
    out += "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n";
  }
  return out + "    return\n  fi\n";
}

}  // namespace

std::string bashCompletionText(const HelpText& help, const CompletionWords& words) {
  std::string function = "_" + help.program;
  // Only the function's name changes: "my-tool" is completed by `_my_tool` but registered as
  // "my-tool".
  std::replace(function.begin(), function.end(), '-', '_');

  std::string out = "# bash completion for " + help.program + ", made from its --help text\n";
  out += function + "() {\n";
  out += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\n";
  out += "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n";
  out += valueCase(help, words);
  // Both later uses of `$command` are written under one of these two conditions.
  if (!words.commands.empty() || !words.optionsOf.empty()) out += commandWord(words);
  out += optionCase(help, words);
  if (!words.commands.empty()) {
    out += "  if [[ -z $command ]]; then\n";
    out += "    mapfile -t COMPREPLY < <(compgen -W '" + joined(words.commands, " ") +
           "' -- \"$cur\"; compgen -f -- \"$cur\")\n";
    out += "    return\n";
    out += "  fi\n";
  }
  out += "  mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
  out += "}\n";
  out += "complete -o filenames -F " + function + " " + help.program + "\n";
  return out;
}

}  // namespace quill
