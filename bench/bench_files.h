#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quill::bench {

// Runs a shell command; throws std::runtime_error naming it when it fails.
void run(const std::string& command);

// `size` pseudo-random bytes from `seed` written to `path` (its folders made), the same
// bytes for the same seed. Throws std::runtime_error when the file cannot be written.
void writeRandom(const std::filesystem::path& path, std::size_t size, std::uint64_t seed);

// Writes back what is dirty, then drops the page cache, so that the next run reads from
// the disk. False, with nothing dropped, where this process may not (not root).
bool dropPageCache();

}  // namespace quill::bench
