#pragma once

#include <string>

#include "manual/help_text.h"

namespace quill {

struct ManPage {
  std::string name;  // "quillmoor-launcher"
  std::string section = "1";
  std::string version;  // the program's version, for the footer
  std::string date;     // the page's date, "YYYY-MM-DD", for the footer
  HelpText help;        // what --help prints
  HelpText more;        // sections only the manual has (files, examples), in the same form
};

// The page in man(7) markup: NAME and SYNOPSIS from the usage, DESCRIPTION from the
// summary, then every section of the help and then of `more`. Headings become the usual
// section names (OPTIONS, ENVIRONMENT, EXIT STATUS, FILES, EXAMPLES); items become tagged
// paragraphs with their options in bold and values in italics.
std::string manPageText(const ManPage& page);

}  // namespace quill
