#pragma once

#include <string>
#include <vector>

namespace quill::testing {

// Arguments that a command line must quote, escape or keep apart: backslashes before
// quotes and at the end, runs of quotes, empty ones, white space, what a shell would
// take for its own, and names no code page holds.
inline const std::vector<std::string> awkwardArguments = {
    "plain",
    "",
    " ",
    "two words",
    "\t tab and space ",
    "line\nbreak",
    "vertical\vtab",
    "\"",
    "\"\"",
    "\"quoted\"",
    "say \"hi\" there",
    "a\"b",
    "\\",
    "\\\\",
    "trailing\\",
    "trailing space\\",
    "trailing two\\\\",
    "\\\"",
    "\\\\\"",
    "a\\\\\\\"b",
    "C:\\Program Files\\Quillmoor\\",
    "\\\\server\\share\\folder name\\",
    "--install-dir=C:\\games\\q w\\",
    "%PATH%",
    "^&|<>()!",
    "'single'",
    "*?",
    "ünïcödé ру 中文 😀",
    "",
};

}  // namespace quill::testing
