#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "crypto/sha256.h"
#include "platform/file_status.h"

namespace quill {

// Largest block of a file held in memory while it is hashed.
inline constexpr std::size_t fileDigestBlockSize = 4 * 1024 * 1024;

// SHA-256 of an open file's content, from where it stands to its end, as 64 lower-case
// hexadecimal characters, read in blocks of at most fileDigestBlockSize. Throws
// std::system_error when the file cannot be read.
std::string sha256Of(int fd);

// Adds `length` bytes of an open file from `offset` on to `digest`, read through
// `buffer` whatever the length; a file that ends sooner is an error. `shown` names the
// file in errors. Throws std::system_error.
void hashRange(int fd, std::int64_t offset, std::int64_t length, Sha256& digest, std::span<std::uint8_t> buffer,
               const std::filesystem::path& shown);

// A file's modification time in seconds since 1970 with its fraction, as stamps
// store it; every stamp is computed by this one function, so equal times compare equal.
double mtime(const FileStatus& status);

}  // namespace quill
