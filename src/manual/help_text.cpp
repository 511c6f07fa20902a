/*
 * Reads help text in one forward pass: usage forms, then the summary, then sections of blocks,
 * with `at` carrying the position from one stage to the next. Indentation and blank lines alone
 * decide what a line is. The two lookups then work on the parsed blocks: `optionsIn` gives the
 * names, and `valueOf` finds what follows a name in its term.
 */
#include "manual/help_text.h"

#include <algorithm>

namespace quill {
namespace {

// A blank line gives its own length, which is how callers recognise one; an empty line therefore
// gives 0, the same as flush-left text.
std::size_t indentOf(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? line.size() : first;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void append(std::string& text, std::string_view more) {
  if (more.empty()) return;
  if (!text.empty()) text += ' ';
  text += more;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// "  TERM   text": the term ends at the first gap of two spaces.
HelpBlock itemOf(std::string_view line) {
  const std::string_view rest = trimmed(line);
  // The indent is trimmed first, or it would count as the gap. In "  --state NAME   text" the
  // single space stays inside the term.
  const std::size_t gap = rest.find("  ");
  if (gap == std::string_view::npos) return {std::string(rest), ""};
  return {std::string(rest.substr(0, gap)), std::string(trimmed(rest.substr(gap)))};
}

}  // namespace

HelpText parseHelp(std::string_view text) {
  HelpText help;
  const std::vector<std::string_view> lines = linesOf(text);
  std::size_t at = 0;
  constexpr std::string_view usage = "Usage: ";
  if (at < lines.size() && lines[at].starts_with(usage)) {
    const std::string_view form = lines[at++].substr(usage.size());
    help.program = std::string(form.substr(0, form.find(' ')));
    // Pushed even when nothing follows the program, so `usage.back()` below always has a form to
    // extend.
    help.usage.emplace_back(trimmed(form.substr(help.program.size())));
    for (; at < lines.size() && indentOf(lines[at]) > 0 && indentOf(lines[at]) < lines[at].size(); ++at) {
      const std::string_view line = trimmed(lines[at]);
      // The added space keeps a longer word that merely begins with the program's name from
      // starting a new form.
      if (line.starts_with(help.program + " ") || line == help.program) {
        help.usage.emplace_back(trimmed(line.substr(help.program.size())));
      } else {
        append(help.usage.back(), line);
      }
    }
  }
  const auto heading = [](std::string_view line) { return indentOf(line) == 0 && line.ends_with(':'); };
  for (; at < lines.size() && !trimmed(lines[at]).empty() && !heading(lines[at]); ++at) {
    append(help.summary, trimmed(lines[at]));
  }

  // Gives `sections.back()` something to return before the first heading; it is dropped at the end
  // if it stays empty.
  help.sections.emplace_back();
  bool paragraphOpen = false;
  for (; at < lines.size(); ++at) {
    const std::string_view line = lines[at];
    const std::size_t indent = indentOf(line);
    // Taken afresh for each line, because adding a section may move the others.
    HelpSection& section = help.sections.back();
    // Must come before the test for indent 0, which an empty line would also pass, opening an
    // empty paragraph.
    if (indent == line.size()) {
      paragraphOpen = false;
    } else if (heading(line)) {
      help.sections.push_back({std::string(line.substr(0, line.size() - 1)), {}});
      paragraphOpen = false;
    } else if (indent == 0) {
      // Flush lines join one paragraph until a blank line, a heading or an item closes it.
      if (!paragraphOpen) section.blocks.push_back({});
      append(section.blocks.back().text, trimmed(line));
      paragraphOpen = true;
    } else if (indent <= 2 || section.blocks.empty()) {
      // A deeper line also lands here when the section has no block yet, as there is nothing for
      // it to continue.
      section.blocks.push_back(itemOf(line));
      paragraphOpen = false;
    } else {
      append(section.blocks.back().text, trimmed(line));
    }
  }
  // A section without a title and without anything in it says nothing.
  std::erase_if(help.sections,
                [](const HelpSection& section) { return section.title.empty() && section.blocks.empty(); });
  return help;
}

std::vector<std::string> optionsIn(const HelpText& help) {
  std::vector<std::string> options;
  for (const HelpSection& section : help.sections) {
    for (const HelpBlock& block : section.blocks) {
      if (!block.term.starts_with("--")) continue;
      std::string option = block.term.substr(0, block.term.find(' '));
      // A linear search instead of a set keeps the order of the help.
      if (std::find(options.begin(), options.end(), option) == options.end()) options.push_back(std::move(option));
    }
  }
  return options;
}

std::string valueOf(const HelpText& help, std::string_view option) {
  for (const HelpSection& section : help.sections) {
    for (const HelpBlock& block : section.blocks) {
      // With the space, "--install" does not match "--install-dir DIR", and a flag's bare term
      // never matches. For "--install-dir" the rest is " DIR", trimmed to "DIR".
      if (block.term.starts_with(std::string(option) + " "))
        return std::string(trimmed(block.term.substr(option.size())));
    }
  }
  return {};
}

}  // namespace quill
