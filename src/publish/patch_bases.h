#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/digest.h"
#include "formats/records.h"
#include "publish/build_layout.h"
#include "publish/content_anchors.h"
#include "publish/object_store.h"

namespace quill {

// What the pieces of a new build may be patched against, by the rules a launcher holds
// a patch to (docs/store-extension.md): in each earlier build of the store's history,
// the same path's file. An unchunked file is patched against that file whole when it is
// unchunked too; a chunk, against the chunks of that file (when chunked) that hold the
// same bytes' place: where the chunk's content is found in the earlier file
// (ContentAnchors), or, where the content says nothing, the same relative offset. A
// build that holds a piece already is left out for it (its players have it), and so is
// one whose objects for the piece are missing from the store.
// Errors: what ObjectStore::read throws. Threads: every call from many threads at once,
// except that `release` of a file comes after the last call about its pieces.
class PatchBases {
 public:
  // An earlier build's pieces to patch against, in the order of the prefix they make.
  using References = std::vector<Chunk>;
  // References, and the earlier builds (their indexes, newest first) that give them.
  struct Base {
    References references;
    std::vector<std::size_t> builds;
  };

  // `earlier`: the earlier builds, newest first.
  PatchBases(const std::vector<SourceFile>& sources, std::vector<Manifest> earlier, const ObjectStore& store);

  // The earlier builds' numbers, newest first.
  std::vector<std::int64_t> builds() const;

  // The references of each earlier build that lacks `piece`, newest first, with none
  // listed twice; of file `file` of the new build, unchunked, whose bytes are `piece`.
  std::vector<Base> ofWholeFile(std::size_t file, const Digest& piece) const;
  // Of the chunk `piece` at `offset` of file `file`, chunked.
  std::vector<Base> ofChunk(std::size_t file, std::int64_t offset, const Digest& piece,
                            std::span<const std::uint8_t> bytes);
  // The earlier builds (their indexes, newest first) that lack `piece`.
  std::vector<std::size_t> lacking(const Digest& piece) const;
  // The references' bytes end to end; nothing when one of them is missing or damaged.
  std::optional<std::vector<std::uint8_t>> prefixOf(const References& references) const;

  // The cut of file `file` is over: what placed its chunks goes.
  void release(std::size_t file);

 private:
  // A chunked file of the new build as one earlier build held it.
  struct EarlierChunks {
    std::size_t build = 0;  // which of the earlier builds
    const ManifestFile* file = nullptr;
    std::vector<std::int64_t> starts;  // where each chunk starts, then the file's size
    std::once_flag sampled;
    std::optional<ContentAnchors> anchors;
  };
  struct ChunkedFile {
    std::int64_t size = 0;  // as listed
    int bits = 0;           // the samples' spacing, the same in every build
    std::vector<std::unique_ptr<EarlierChunks>> builds;
  };

  const ContentAnchors& anchorsOf(EarlierChunks& earlier, int bits) const;
  // The earlier file's chunks that hold its bytes from `from` to `to`, within a patch's bounds.
  References placed(const EarlierChunks& earlier, std::int64_t from, std::int64_t to) const;

  const ObjectStore& store_;
  std::vector<Manifest> earlier_;
  std::vector<std::unordered_set<Digest>> held_;          // each earlier build's pieces
  std::vector<std::vector<const ManifestFile*>> same_;    // by file: the same path's file in each build, or null
  std::unordered_map<std::size_t, ChunkedFile> chunked_;  // by file, for chunked files with history
};

}  // namespace quill
