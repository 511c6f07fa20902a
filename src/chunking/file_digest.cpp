/*
 * Hashes files in pieces, so that memory stays bounded, and turns file times into plain numbers.
 * sha256Of reads on from the descriptor's current position, while hashRange takes explicit offsets
 * and feeds a digest that its caller owns and finishes.
 */
#include "chunking/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "chunking/cdc.h"
#include "crypto/sha256.h"
#include "platform/file_io.h"

namespace quill {

std::string sha256Of(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 digest;
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(fileDigestBlockSize);
  for (;;) {
    const ssize_t got = ::read(fd, block.get(), fileDigestBlockSize);
    if (got < 0) {
      // A signal arrived before any data did; the same read is tried again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read a file being hashed");
    }
    if (got == 0) break;
    digest.update({block.get(), static_cast<std::size_t>(got)});
  }
  return CDC::hex(digest.finish());
}

void hashRange(int fd, std::int64_t offset, std::int64_t length, Sha256& digest, std::span<std::uint8_t> buffer,
               const std::filesystem::path& shown) {
  // A length of 10 with a buffer of 4 takes steps of 4, 4 and 2. The buffer must not be empty when
  // length is positive, or done would never advance.
  for (std::int64_t done = 0; done < length;) {
    const auto step = static_cast<std::size_t>(std::min<std::int64_t>(length - done, std::ssize(buffer)));
    const std::span piece = buffer.first(step);
    readAt(fd, offset + done, piece, shown);
    digest.update(piece);
    done += static_cast<std::int64_t>(step);
  }
}

double mtime(const struct stat& attributes) {
  // For present-day times a double resolves about a quarter of a microsecond, so times closer than
  // that can compare equal.
  return static_cast<double>(attributes.st_mtim.tv_sec) + static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9;
}

}  // namespace quill
