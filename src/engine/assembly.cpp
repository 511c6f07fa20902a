/*
 * Rebuilds one file from its chunks in list order, taking each from the installed copy when its
 * index has the hash and from staging otherwise. The same bytes feed the digest and the temporary
 * file, which gets its final name only once the whole digest matches.
 */
#include <optional>
#include <system_error>

#include "chunking/cdc.h"
#include "chunking/local_chunk_index.h"
#include "chunking/sha256.h"
#include "engine/launcher_error.h"
#include "engine/updater.h"
#include "platform/mapped_file.h"
#include "platform/temporary_file.h"

namespace quill {

void Updater::assemble(const ManifestFile& file, std::string_view old) const {
  // The chunk list must be present: it is dereferenced unchecked.
  const std::vector<Chunk>& chunks = *file.c;
  // No installed copy to reuse: every chunk comes from staging.
  const std::optional<MappedFile> oldData = mapBeneath(old);
  // Index entries are offsets into `oldData`, so the mapping has to stay alive through the loop.
  const ChunkIndex oldIndex = oldData ? chunkIndexOf(oldData->bytes()) : ChunkIndex();

  const UniqueFd output = rootFolder().makeFolders(stagedFilesName);
  TemporaryFile work(output.get(), file.h + ".", ".part");
  Sha256 digest;
  for (const Chunk& chunk : chunks) {
    // Pieces are not checked one by one: the digest of the whole file decides.
    if (const auto found = oldIndex.find(chunk.h); found != oldIndex.end()) {
      const auto piece = oldData->bytes().subspan(static_cast<std::size_t>(found->second.offset),
                                                  static_cast<std::size_t>(found->second.length));
      digest.update(piece);
      work.write(piece);
      continue;
    }
    const std::string staged = stagedChunkName(chunk.h);
    const UniqueFd stagedFile = rootFolder().openRegular(staged);
    const MappedFile stagedBytes(stagedFile.get(), options_.root / staged);
    digest.update(stagedBytes.bytes());
    work.write(stagedBytes.bytes());
  }

  if (CDC::hex(digest.finish()) != file.h) {
    // The whole-file digest cannot tell which piece was wrong, so the staged chunks all go.
    for (const Chunk& chunk : chunks) rootFolder().remove(stagedChunkName(chunk.h));
    throw LauncherError(file.p + ": rebuilt file did not match, its parts will be downloaded again",
                        LauncherError::Kind::rebuiltMismatch, file.p);
  }
  // Reached only after the match, so the name `file.h` stands for content with that digest.
  work.commit(output.get(), file.h);
}

}  // namespace quill
