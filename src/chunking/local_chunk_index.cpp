#include "chunking/local_chunk_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "chunking/file_cut.h"
#include "platform/unique_fd.h"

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

ChunkIndex chunkIndexOf(int fd, const std::filesystem::path& name,
                        const std::function<void(std::span<const std::uint8_t>)>& readBytes) {
  return indexOf(cutFile(fd, name, {}, readBytes));
}

ChunkIndex localChunkIndex(const std::filesystem::path& path) {
  try {
    // Non-blocking, so that a FIFO in place of a file fails instead of hanging; a link
    // is not followed.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!file) return {};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return chunkIndexOf(file.get(), path);
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace quill
