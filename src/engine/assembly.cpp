#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "chunking/cdc.h"
#include "chunking/local_chunk_index.h"
#include "chunking/sha256.h"
#include "engine/launcher_error.h"
#include "engine/updater.h"
#include "platform/file_io.h"
#include "platform/mapped_file.h"
#include "platform/unique_fd.h"
#include "texts/texts.h"

namespace quill {

void Updater::assemble(const ManifestFile& file, const std::vector<Chunk>& chunks,
                       const std::filesystem::path& old) const {
  std::optional<MappedFile> oldData;
  ChunkIndex oldIndex;
  try {
    oldData.emplace(old);
    oldIndex = chunkIndexOf(oldData->bytes());
  } catch (const std::system_error&) {
    // No installed copy to reuse: every chunk comes from staging.
  }

  const std::filesystem::path output = stagedFiles() / file.h;
  const std::filesystem::path work = withExtraExtension(output, "part");
  std::error_code ignored;
  std::filesystem::remove(work, ignored);
  Sha256 digest;
  {
    const UniqueFd fd(::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + work.string());
    for (const Chunk& chunk : chunks) {
      // Pieces are not checked one by one: the digest of the whole file decides.
      if (const auto found = oldIndex.find(chunk.h); found != oldIndex.end()) {
        const auto piece = oldData->bytes().subspan(static_cast<std::size_t>(found->second.offset),
                                                    static_cast<std::size_t>(found->second.length));
        digest.update(piece);
        writeAll(fd.get(), piece, work);
      } else {
        const MappedFile staged(stagedChunks() / chunk.h);
        digest.update(staged.bytes());
        writeAll(fd.get(), staged.bytes(), work);
      }
    }
    // On disk before it takes its final name: staged files are trusted by size later.
    if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category(), "cannot flush " + work.string());
  }

  if (CDC::hex(digest.finish()) != file.h) {
    std::filesystem::remove(work, ignored);
    for (const Chunk& chunk : chunks) std::filesystem::remove(stagedChunks() / chunk.h, ignored);
    throw LauncherError(L.t(file.p + ": собранный файл не совпал, части будут скачаны заново",
                            file.p + ": rebuilt file did not match, its parts will be downloaded again"));
  }
  std::filesystem::rename(work, output);
}

}  // namespace quill
