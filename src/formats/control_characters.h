#pragma once

#include <string>
#include <string_view>

namespace quill {

// Whether a text holds a control character: C0, DEL, or C1 written in UTF-8
// (terminals act on some of those, ESC and CSI among them).
bool hasControlCharacter(std::string_view text);

// The text with every control character replaced by U+FFFD, so that a text from a
// server can be shown on a terminal or in the window as it is, and do nothing else.
std::string withoutControlCharacters(std::string_view text);

}  // namespace quill
