#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// Standard base64 (RFC 4648, with padding), as keys and signatures are written.
std::string encodeBase64(std::span<const std::uint8_t> bytes);

// The bytes of a base64 text, or nothing when it is not exactly that: a wrong
// alphabet, length or padding, or bits left over in the padding.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

// The same for a file of one line, as keys and signatures are kept: a final line break
// (LF or CRLF) is fine.
std::optional<std::vector<std::uint8_t>> decodeBase64Line(std::string_view text);

}  // namespace quill
