#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "chunking/file_digest.h"
#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "engine/core/launcher_error.h"
#include "engine/staging/rebuilder.h"
#include "platform/cancelled.h"

namespace quill {

void Rebuilder::rebuild(const ManifestFile& file, std::string_view installedCopy, const std::vector<Piece>& pieces,
                        WorkFile& work, const std::function<int(const StagedChunk& place)>& earlier,
                        const std::function<void(const Digest& digest)>& awaitChunk, std::stop_token stop) const {
  const RootFolder& root = staging_.root();
  std::optional<UniqueFd> oldFile;
  if (std::any_of(pieces.begin(), pieces.end(),
                  [](const Piece& piece) { return piece.source == Piece::Source::installed; })) {
    oldFile = root.openRegular(installedCopy);
  }

  Sha256 digest;
  // Pieces are read back through one bounded buffer, whatever the sizes of the files.
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::int64_t offset = 0;
  for (const Piece& piece : pieces) {
    if (stop.stop_requested()) throw Cancelled();
    switch (piece.source) {
      case Piece::Source::installed:
        work.copyInto(oldFile->get(), piece.span.offset, offset, piece.length);
        break;
      case Piece::Source::staged:
        work.copyInto(earlier(piece.stagedAt), piece.span.offset, offset, piece.length);
        work.record(offset, piece.length, piece.digest);
        break;
      case Piece::Source::fetched:
        awaitChunk(piece.digest);
        break;
    }
    // Pieces are not checked one by one: the digest of the whole file decides.
    hashRange(work.fd(), offset, piece.length, digest, buffer, work.shown());
    offset += piece.length;
    work.writeBackUpTo(offset);
  }

  if (offset != file.s || encodeHex(digest.finish()) != file.h) {
    throw LauncherError(texts_.rebuiltMismatch(file.p), LauncherError::Kind::rebuiltMismatch);
  }
}

}  // namespace quill
