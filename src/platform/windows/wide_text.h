#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quill {

// Text between our UTF-8 and the UTF-16 of Windows' calls. What is not valid in its
// encoding (a lone surrogate, a stray byte) becomes U+FFFD, as the system's own
// conversion makes it. Never throws but for memory. Threads: any.
std::wstring widened(std::string_view utf8);
std::string narrowed(std::wstring_view utf16);

// A path as our UTF-8 text (std::filesystem::path::string gives the ANSI code page's).
std::string utf8Of(const std::filesystem::path& path);

}  // namespace quill
