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

}  // namespace

std::string bashCompletionText(const HelpText& help, const std::vector<std::string>& commands) {
  std::vector<std::string> folders, files, others;
  const std::vector<std::string> options = optionsIn(help);
  for (const std::string& option : options) {
    const std::string value = valueOf(help, option);
    if (value.empty()) continue;
    if (value.find("DIR") != std::string::npos) {
      folders.push_back(option);
    } else if (namesAFile(value)) {
      files.push_back(option);
    } else {
      others.push_back(option);
    }
  }
  std::string function = "_" + help.program;
  std::replace(function.begin(), function.end(), '-', '_');

  std::string out = "# bash completion for " + help.program + ", made from its --help text\n";
  out += function + "() {\n";
  out += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\n";
  out += "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n";
  out += "  case $prev in\n";
  if (!folders.empty())
    out += "    " + joined(folders, "|") + ") mapfile -t COMPREPLY < <(compgen -d -- \"$cur\"); return ;;\n";
  if (!files.empty())
    out += "    " + joined(files, "|") + ") mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;\n";
  if (!others.empty()) out += "    " + joined(others, "|") + ") COMPREPLY=(); return ;;\n";
  out += "  esac\n";
  out += "  if [[ $cur == -* ]]; then\n";
  out += "    mapfile -t COMPREPLY < <(compgen -W '" + joined(options, " ") + "' -- \"$cur\")\n";
  out += "    return\n";
  out += "  fi\n";
  if (!commands.empty()) {
    out += "  if ((COMP_CWORD == 1)); then\n";
    out += "    mapfile -t COMPREPLY < <(compgen -W '" + joined(commands, " ") +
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
