#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "chunking/local_chunk_index.h"
#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "engine/launcher_error.h"
#include "engine/http_session.h"
#include "engine/rebuilder.h"
#include "engine/root_places.h"
#include "platform/file_io.h"
#include "platform/temporary_file.h"

namespace quill {

std::unique_ptr<TemporaryFile> Rebuilder::rebuild(const ManifestFile& file, std::string_view installedCopy,
                                                  const std::vector<Piece>& pieces,
                                                  const std::function<void(const std::string& digest)>& awaitChunk,
                                                  std::stop_token stop) const {
  const RootFolder& root = staging_.root();
  // No installed copy to reuse: every chunk comes from staging.
  std::optional<UniqueFd> oldFile;
  const bool reuses = std::any_of(pieces.begin(), pieces.end(),
                                  [](const Piece& piece) { return piece.source == Piece::Source::installed; });
  if (reuses) {
    try {
      oldFile = root.openRegular(installedCopy);
    } catch (const std::system_error&) {
      // Gone since the plan was made: the chunks it was to give are missing below.
    }
  }

  const UniqueFd output = staging_.filesFolder();
  auto work = std::make_unique<TemporaryFile>(output.get(), file.h + ".", ".part");
  // The rebuilt file is what the game gets: on its way to the disk while the run goes on.
  work->writeBackEarly();
  Sha256 digest;
  // Pieces are read through one bounded buffer, whatever the sizes of the files.
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  const auto append = [&](int from, std::int64_t offset, std::int64_t length, const std::filesystem::path& shown) {
    for (std::int64_t done = 0; done < length;) {
      if (stop.stop_requested()) throw Cancelled();
      const auto step = static_cast<std::size_t>(std::min<std::int64_t>(length - done, std::ssize(buffer)));
      const std::span piece(buffer.data(), step);
      readAt(from, offset + done, piece, shown);
      digest.update(piece);
      work->write(piece);
      done += static_cast<std::int64_t>(step);
    }
  };
  for (const Piece& piece : pieces) {
    // Pieces are not checked one by one: the digest of the whole file decides.
    if (piece.source == Piece::Source::installed && oldFile) {
      append(oldFile->get(), piece.span.offset, piece.span.length, root.path() / installedCopy);
      continue;
    }
    if (awaitChunk) awaitChunk(piece.digest);
    const std::string staged = RootPlaces::stagedChunkName(piece.digest);
    append(root.openRegular(staged).get(), 0, piece.length, root.path() / staged);
  }

  if (encodeHex(digest.finish()) != file.h) {
    for (const Chunk& chunk : *file.c) staging_.removeChunk(chunk.h);
    throw LauncherError(texts_.rebuiltMismatch(file.p), LauncherError::Kind::rebuiltMismatch);
  }
  return work;
}

}  // namespace quill
