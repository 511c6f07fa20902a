#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/digest.h"
#include "formats/records.h"
#include "formats/store_extension.h"
#include "publish/build_layout.h"
#include "publish/object_store.h"
#include "publish/patch_bases.h"

namespace quill {

// The patches one publish makes against the earlier builds of the store's history: each
// piece offered (a whole file or a chunk of the new build) is encoded against each of its
// bases (PatchBases) at `level`, on the calling thread, and the patch kept when it is at
// most three quarters of what the piece costs a launcher without it (`cost`: its
// compressed copy, or the piece itself). Kept patches are stored under their own digests.
// A piece offered again is patched once. Each offer returns what it kept, frames and all,
// for the packs of changes.
// Memory: at most `encodingsAtOnce` patches are encoded at once, each holding its
// references' bytes and zstd's tables for them (tens of megabytes at level 9, more at
// higher levels); other offers wait their turn.
// Errors: what compressFrame, ObjectStore::put and ObjectStore::read throw.
// Threads: `wholeFile`, `chunk` and `fileCut` from many threads at once; `take` once every
// other call has returned.
class PatchMaker {
 public:
  static constexpr std::ptrdiff_t encodingsAtOnce = 4;

  PatchMaker(const std::vector<SourceFile>& sources, std::vector<Manifest> earlier, ObjectStore& store, int level);

  // A patch kept: the earlier builds it serves (their indexes, newest first), its place
  // among its piece's patches, and its frame.
  struct Kept {
    std::vector<std::size_t> builds;
    std::int64_t place = 0;
    StoredPatch patch;
    std::vector<std::uint8_t> frame;
  };
  std::vector<Kept> wholeFile(std::size_t file, const Digest& piece, std::span<const std::uint8_t> bytes,
                              std::int64_t cost);
  std::vector<Kept> chunk(std::size_t file, std::int64_t offset, const Digest& piece,
                          std::span<const std::uint8_t> bytes, std::int64_t cost);
  // The earlier builds (their indexes, newest first) that lack `piece`.
  std::vector<std::size_t> lacking(const Digest& piece) const { return bases_.lacking(piece); }
  // The cut of file `file` is over.
  void fileCut(std::size_t file) { bases_.release(file); }

  struct Made {
    std::unordered_map<Digest, std::vector<StoredPatch>> patches;  // by the digest of each patch's piece
    std::int64_t count = 0;
    std::int64_t saved = 0;             // bytes of what each patch stands for, less its own
    std::vector<std::int64_t> against;  // the earlier builds, newest first
  };
  Made take();

 private:
  bool firstOffer(const Digest& piece);
  std::vector<Kept> encode(const Digest& piece, std::span<const std::uint8_t> bytes, std::int64_t cost,
                           const std::vector<PatchBases::Base>& bases);

  PatchBases bases_;
  ObjectStore& store_;
  const int level_;
  std::counting_semaphore<encodingsAtOnce> encoding_{encodingsAtOnce};
  std::mutex mutex_;  // guards the members below
  std::unordered_set<Digest> offered_;
  Made made_;
};

}  // namespace quill
