#include "manual/man_page.h"

#include <algorithm>
#include <cctype>

namespace quill {
namespace {

// Text safe in a roff line: backslashes and minus signs escaped, and no line that roff
// would read as a request.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// A heading of the help as a manual's section name; whatever the usual name leaves out
// is said in a first line of the section.
struct Heading {
  std::string name;
  std::string aside;
};
Heading headingOf(const std::string& title) {
  if (title.starts_with("Exit status")) {
    const std::size_t space = title.find(' ', 12);
    return {"EXIT STATUS", space == std::string::npos ? "" : title + ":"};
  }
  return {upper(title), ""};
}

// "--install-dir DIR": the option bold, its value in italics; other terms bold.
std::string termText(const std::string& term) {
  if (!term.starts_with("-")) return "\\fB" + escaped(term) + "\\fR";
  const std::size_t space = term.find(' ');
  if (space == std::string::npos) return "\\fB" + escaped(term) + "\\fR";
  return "\\fB" + escaped(term.substr(0, space)) + "\\fR \\fI" + escaped(term.substr(space + 1)) + "\\fR";
}

void writeSection(std::string& out, const HelpSection& section) {
  const Heading heading = headingOf(section.title);
  if (!heading.name.empty()) out += ".SH " + escaped(heading.name) + "\n";
  if (!heading.aside.empty()) out += escaped(heading.aside) + "\n";
  for (const HelpBlock& block : section.blocks) {
    if (block.term.empty()) {
      out += ".PP\n" + escaped(block.text) + "\n";
    } else {
      out += ".TP\n" + termText(block.term) + "\n" + escaped(block.text) + "\n";
    }
  }
}

}  // namespace

std::string manPageText(const ManPage& page) {
  std::string summary = page.help.summary;
  if (!summary.empty()) summary[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(summary[0])));
  if (summary.ends_with('.')) summary.pop_back();

  std::string out = ".\\\" Made from the program's --help text; edit that, not this page.\n";
  out += ".TH " + upper(page.name) + " " + page.section + " \"" + page.date + "\" \"" +
         escaped(page.name + " " + page.version) + "\" \"User Commands\"\n";
  // Paths and options read better unbroken and without stretched spaces.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + escaped(page.name) + " \\- " + escaped(summary) + "\n";
  out += ".SH SYNOPSIS\n";
  for (std::size_t i = 0; i < page.help.usage.size(); ++i) {
    out += (i == 0 ? "" : ".br\n") + std::string("\\fB") + escaped(page.name) + "\\fR " + escaped(page.help.usage[i]) +
           "\n";
  }
  out += ".SH DESCRIPTION\n" + escaped(page.help.summary) + "\n";
  for (const HelpSection& section : page.help.sections) writeSection(out, section);
  for (const HelpSection& section : page.more.sections) writeSection(out, section);
  return out;
}

}  // namespace quill
