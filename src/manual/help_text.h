#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill {

// A --help text read back into its parts, so that the manual page and the shell
// completion are made from the very text the program prints and cannot drift from it.
//
// The form read: "Usage: PROGRAM …" with further "       PROGRAM …" forms (deeper lines
// continue the form above); a summary up to the first blank line; then sections, each a
// line of its own ending in ":" ("Options:"), holding items — "  TERM   text", two spaces
// in, the text after a gap of two or more spaces, deeper lines continuing it — and
// paragraphs (lines flush left). Text before the first heading belongs to a section
// without a title.
struct HelpBlock {
  std::string term;  // empty: a paragraph
  std::string text;
};

struct HelpSection {
  std::string title;  // without its colon; empty before the first heading
  std::vector<HelpBlock> blocks;
};

struct HelpText {
  std::string program;
  std::vector<std::string> usage;  // each form without "Usage:" and the program's name
  std::string summary;
  std::vector<HelpSection> sections;
};

HelpText parseHelp(std::string_view text);

// The options (words starting with "--") that begin the items of every section, in order,
// each once; "--state NAME" gives "--state".
std::vector<std::string> optionsIn(const HelpText& help);

// The value an option's item names ("DIR" for "--install-dir DIR"); empty for a flag.
std::string valueOf(const HelpText& help, std::string_view option);

}  // namespace quill
