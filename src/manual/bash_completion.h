#pragma once

#include <string>
#include <vector>

#include "manual/help_text.h"

namespace quill {

// A bash completion script for the program of `help`: every option its help lists; after
// an option that takes a folder (a value named DIR) folders, after one that takes a file
// (PATH, FILE, ZIP, KEYFILE…) files, after any other value nothing; `commands` as the
// first word too; files and folders for the other words.
std::string bashCompletionText(const HelpText& help, const std::vector<std::string>& commands);

}  // namespace quill
