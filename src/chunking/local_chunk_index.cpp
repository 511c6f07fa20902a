/*
 * Turns the ordered chunks of a cut into a map from digest to position, for bytes in memory or an
 * open file, optionally taking the whole file's digest from the same read.
 */
#include "chunking/local_chunk_index.h"

#include "chunking/file_cut.h"
#include "crypto/sha256.h"

namespace quill {
namespace {

// The first chunk of each digest wins.
ChunkIndex indexOf(const std::vector<CutChunk>& chunks) {
  ChunkIndex index;
  index.reserve(chunks.size());
  for (const CutChunk& chunk : chunks) index.try_emplace(CDC::hex(chunk.digest), chunk.span);
  return index;
}

}  // namespace

ChunkIndex chunkIndexOf(std::span<const std::uint8_t> bytes) { return indexOf(cutBytes(bytes)); }

ChunkIndex chunkIndexOf(int fd, const std::filesystem::path& name) { return indexOf(cutFile(fd, name)); }

DigestAndIndex digestAndChunkIndexOf(int fd, const std::filesystem::path& name,
                                     const std::function<void(std::size_t bytes)>& hashed) {
  // Needs no lock: one thread updates it, and cutFile joins that thread before returning, so
  // finish() below sees every byte. An empty file never reaches the callback and gets the digest
  // of no bytes. What `hashed` throws comes out of cutFile.
  Sha256 whole;
  ChunkIndex index = indexOf(cutFile(fd, name, {}, [&](std::span<const std::uint8_t> bytes) {
    whole.update(bytes);
    if (hashed) hashed(bytes.size());
  }));
  return {CDC::hex(whole.finish()), std::move(index)};
}

}  // namespace quill
