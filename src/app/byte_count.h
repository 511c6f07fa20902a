#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quill {

// A count of bytes as the command line writes it: whole digits, optionally ending in K
// (× 1024), M (× 1024²) or G (× 1024³), either case. Nothing for anything else, or for a
// count past the largest signed 64-bit value.
std::optional<std::int64_t> byteCountOf(std::string_view text);

}  // namespace quill
