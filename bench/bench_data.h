#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/unique_fd.h"

namespace quill::bench {

// 256 MiB of pseudo-random bytes, made once per process.
const std::vector<std::uint8_t>& randomBuffer();

// The same bytes in a file under the temporary folder, removed at exit.
const std::filesystem::path& randomFile();
// That file opened afresh for reading, from its start. Throws std::system_error.
UniqueFd openRandomFile();

}  // namespace quill::bench
