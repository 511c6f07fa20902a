#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quill {

// Bytes as lower-case hexadecimal, two digits each, as every digest is written.
std::string encodeHex(std::span<const std::uint8_t> bytes);

}  // namespace quill
