#pragma once

#include <string_view>

namespace quill {

// A file path from a manifest is safe to join to the application folder: relative,
// components joined by "/", none of them empty, "." or "..", no backslash or NUL.
bool isNormalRelativePath(std::string_view path);

// An application folder name is one plain component (empty stands for the default).
bool isPlainName(std::string_view name);

// 64 hexadecimal characters. Capitals pass: such a digest simply never matches.
bool isDigestText(std::string_view text);

}  // namespace quill
