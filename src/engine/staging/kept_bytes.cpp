/*
 * Checks the kept first bytes of an object or chunk against their recorded digest, and writes or
 * removes the pair of files that stands for a partial object.
 */
#include "engine/staging/kept_bytes.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "engine/core/root_places.h"
#include "engine/staging/work_file.h"
#include "platform/file_io.h"
#include "platform/root_folder.h"
#include "platform/temporary_file.h"

namespace quill {

// `sink` gets each block before the digest is known, so on an empty result the caller must discard
// what it received. Success returns the hash state after those bytes.
std::optional<Sha256> readKept(int fd, std::int64_t offset, std::int64_t bytes, const Digest& expected,
                               const std::filesystem::path& shown,
                               const std::function<void(std::span<const std::uint8_t>)>& sink) {
  // Through a bounded buffer: the count comes from a record on disk.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(bytes, 1, 1 << 20)));
  Sha256 digest;
  // At most 1 MiB a turn: 2.5 MiB takes blocks of 1, 1 and 0.5. With zero bytes nothing is read,
  // and `expected` must be the digest of empty input.
  for (std::int64_t done = 0; done < bytes;) {
    const std::span block =
        std::span(buffer).first(static_cast<std::size_t>(std::min<std::int64_t>(bytes - done, std::ssize(buffer))));
    try {
      readAt(fd, offset + done, block, shown);
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    digest.update(block);
    if (sink) sink(block);
    done += static_cast<std::int64_t>(block.size());
  }
  if (Digest(digest.soFar()) != expected) return std::nullopt;
  return digest;
}

void recordPart(int filesFolder, const Digest& object, std::int64_t size, const KeptPart& part) {
  // The whole object is recorded as one chunk at offset 0.
  const std::string line = prefixLine({0, size, object, part.bytes, part.digest});
  TemporaryFile record(filesFolder, object + ".", ".tmp");
  record.write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  record.commit(filesFolder, RootPlaces::rangesLeaf(object), TemporaryFile::Durability::cache);
}

void forgetPart(int filesFolder, const Digest& object) {
  // The record goes first, so stopping in between leaves no record naming a removed part. Each
  // removal has its own try, so one failure does not prevent the other.
  for (const std::string& leaf : {RootPlaces::rangesLeaf(object), RootPlaces::workFileLeaf(object)}) {
    try {
      removeAt(filesFolder, leaf);
    } catch (const std::system_error&) {
      // Cleared with staging.
    }
  }
}

}  // namespace quill
