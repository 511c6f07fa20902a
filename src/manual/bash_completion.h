#pragma once

#include <map>
#include <string>
#include <vector>

#include "manual/help_text.h"

namespace quill {

// What a program's completion knows besides its help: its command words, which options
// each command takes, and the values some options take.
struct CompletionWords {
  // The words a first argument may be ("prune"); none for a program without commands.
  std::vector<std::string> commands;
  // Flags that may stand before the command word ("--json", "-q").
  std::vector<std::string> leading;
  // The options each command takes, by its word, and "" for a command line whose first
  // word names no command; where this is empty, every option of the help counts for all.
  std::map<std::string, std::vector<std::string>> optionsOf;
  // The words offered as an option's value ("--lang": en, ru).
  std::map<std::string, std::vector<std::string>> values;
};

// A bash completion script for the program of `help`. After an option that takes a
// value: the option's words where `words.values` has them, else folders for a value named
// DIR, files for one that names a file (PATH, FILE, ZIP, KEYFILE…), nothing for any other.
// A word that starts with "-" is completed from the options of the command the line
// names (`words.optionsOf`). Where no command word has come yet (only leading flags),
// the commands and files; files for the other words.
std::string bashCompletionText(const HelpText& help, const CompletionWords& words);

}  // namespace quill
