#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quill {

// Paths and the UTF-8 text that names them everywhere else (manifests, records, the
// command line, the environment, messages and logs). Build a path from text only with
// pathFromUtf8, and show one only with utf8Of: std::filesystem::path's own narrow
// constructor takes the ANSI code page on Windows, not UTF-8.
//
// On Linux a path's bytes are its text both ways, byte for byte, whatever they are. On
// Windows a path is UTF-16: pathFromUtf8 throws std::system_error
// (std::filesystem::filesystem_error) for text that is not UTF-8, and utf8Of never
// throws, giving U+FFFD for what is not whole UTF-16 (an unpaired surrogate).
// Threads: any.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Of(const std::filesystem::path& path);

// `path` beneath `base` as a relative name, its components joined by "/" whatever the
// system's separator, in UTF-8: "Contents/MacOS/game" for base/Contents/MacOS/game,
// however base itself is spelled. Empty when `path` is `base`; `path` must lie beneath
// `base` component by component, as a walk of `base` gives it.
std::string relativeUtf8(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace quill
