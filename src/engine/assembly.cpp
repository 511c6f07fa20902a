#include <optional>
#include <system_error>

#include "chunking/cdc.h"
#include "chunking/local_chunk_index.h"
#include "chunking/sha256.h"
#include "engine/launcher_error.h"
#include "engine/updater.h"
#include "platform/mapped_file.h"
#include "platform/temporary_file.h"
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
  TemporaryFile work(stagedFiles(), file.h + ".", ".part");
  Sha256 digest;
  for (const Chunk& chunk : chunks) {
    // Pieces are not checked one by one: the digest of the whole file decides.
    if (const auto found = oldIndex.find(chunk.h); found != oldIndex.end()) {
      const auto piece = oldData->bytes().subspan(static_cast<std::size_t>(found->second.offset),
                                                  static_cast<std::size_t>(found->second.length));
      digest.update(piece);
      work.write(piece);
    } else {
      const MappedFile staged(stagedChunks() / chunk.h);
      digest.update(staged.bytes());
      work.write(staged.bytes());
    }
  }

  if (CDC::hex(digest.finish()) != file.h) {
    std::error_code ignored;
    for (const Chunk& chunk : chunks) std::filesystem::remove(stagedChunks() / chunk.h, ignored);
    throw LauncherError(L.t(file.p + ": собранный файл не совпал, части будут скачаны заново",
                            file.p + ": rebuilt file did not match, its parts will be downloaded again"));
  }
  work.commit(output);
}

}  // namespace quill
