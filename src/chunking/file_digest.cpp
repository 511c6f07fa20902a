/*
 * Hashes open files block by block, with memory bounded by one buffer, and turns a modification
 * time into a single number; sha256Of reads on from the descriptor's position, while hashRange
 * reads at explicit offsets and leaves finishing the digest to its caller.
 */
#include "chunking/file_digest.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "chunking/cdc.h"
#include "crypto/sha256.h"
#include "platform/file_io.h"

namespace quill {

std::string sha256Of(int fd) {
  expectSequentialReads(fd);
  Sha256 digest;
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(fileDigestBlockSize);
  for (;;) {
    std::error_code error;
    const std::size_t got = readSome(fd, {block.get(), fileDigestBlockSize}, error);
    if (error) throw std::system_error(error, "cannot read a file being hashed");
    if (got == 0) break;
    digest.update({block.get(), got});
  }
  return CDC::hex(digest.finish());
}

void hashRange(int fd, std::int64_t offset, std::int64_t length, Sha256& digest, std::span<std::uint8_t> buffer,
               const std::filesystem::path& shown) {
  for (std::int64_t done = 0; done < length;) {
    // The buffer must not be empty, or `done` would never advance. 10 MiB through a 4 MiB buffer
    // takes steps of 4, 4 and 2.
    const auto step = static_cast<std::size_t>(std::min<std::int64_t>(length - done, std::ssize(buffer)));
    const std::span piece = buffer.first(step);
    readAt(fd, offset + done, piece, shown);
    digest.update(piece);
    done += static_cast<std::int64_t>(step);
  }
}

// 10 seconds and 500000000 nanoseconds give 10.5. Near present-day times a double resolves about a
// quarter of a microsecond, so closer times can compare equal.
double mtime(const FileStatus& status) {
  return static_cast<double>(status.modifiedSeconds) + static_cast<double>(status.modifiedNanoseconds) / 1e9;
}

}  // namespace quill
