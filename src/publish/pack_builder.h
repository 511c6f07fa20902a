#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/digest.h"
#include "formats/store_extension.h"
#include "publish/compressed_copies.h"
#include "publish/object_store.h"

namespace quill {

// The small files of a build laid end to end into packs in the manifest's order, from
// files handed in by index in whatever order the threads that read them finish. A pack
// takes the packed files in index order (a file that is not packed ends a run), closes
// once it holds `target` bytes and never holds more than largestCarriedPiece. A pack that
// would hold one file alone is no pack: that file is offered to `copies` (when given)
// instead. A pack is stored zstd-compressed (at `level`, when given) when that saves an
// eighth, else as the files themselves.
// Errors: what compressFrame and ObjectStore::put throw.
// Threads: `add` and `pass` from many threads at once; a pack is compressed and stored on
// the thread whose file closed it, outside the lock; `finish` once every file is in.
class PackBuilder {
 public:
  struct Settings {
    std::int64_t target = 0;
    std::int64_t below = 0;    // files smaller than this, and not empty, are packed
    std::optional<int> level;  // nothing: packs are never compressed
  };
  PackBuilder(const Settings& settings, std::size_t files, ObjectStore& store, CompressedCopies* copies);

  bool takes(std::int64_t size) const { return size > 0 && size < settings_.below; }
  // Each file is handed in once: with its bytes to be packed (`takes` their size), or passed.
  void add(std::size_t index, const Digest& digest, std::span<const std::uint8_t> bytes);
  void pass(std::size_t index);

  struct Made {
    std::vector<Pack> packs;  // by their first file
    std::int64_t files = 0;
    std::int64_t saved = 0;  // bytes of the packed files less those of the pack objects
  };
  Made finish();

 private:
  struct Open {
    std::vector<std::uint8_t> bytes;
    std::vector<FileRun> runs;
    Digest last;  // the digest of the last file in, for a pack of one
  };
  void advance(std::vector<Open>& closed);
  void store(Open pack);

  const Settings settings_;
  ObjectStore& store_;
  CompressedCopies* copies_;
  std::mutex mutex_;  // guards the members below
  std::vector<bool> handedIn_;
  std::unordered_map<std::size_t, std::pair<Digest, std::vector<std::uint8_t>>> waiting_;  // added, not yet in a pack
  std::size_t next_ = 0;  // the first file not yet placed
  Open open_;
  Made made_;
};

}  // namespace quill
