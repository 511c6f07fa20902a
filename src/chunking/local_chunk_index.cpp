/*
 * Turns the chunk list of a cut, from memory or from an open file, into a map from digest to
 * position.
 */
#include "chunking/local_chunk_index.h"

#include "chunking/file_cut.h"

namespace quill {
namespace {

// The first chunk of each digest wins.
ChunkIndex indexOf(const std::vector<CutChunk>& chunks) {
  ChunkIndex index;
  index.reserve(chunks.size());
  // Chunks arrive in file order and try_emplace keeps an existing entry, so a repeated chunk keeps
  // its lowest offset.
  for (const CutChunk& chunk : chunks) index.try_emplace(CDC::hex(chunk.digest), chunk.span);
  return index;
}

}  // namespace

ChunkIndex chunkIndexOf(std::span<const std::uint8_t> bytes) { return indexOf(cutBytes(bytes)); }

ChunkIndex chunkIndexOf(int fd, const std::filesystem::path& name,
                        const std::function<void(std::span<const std::uint8_t>)>& readBytes) {
  return indexOf(cutFile(fd, name, {}, readBytes));
}

}  // namespace quill
