#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/digest.h"
#include "formats/store_extension.h"
#include "publish/object_store.h"

namespace quill {

// The zstd frame of `bytes` at `level` when it saves at least an eighth of them (a frame
// of at most 7/8 of their size); nothing otherwise.
std::optional<std::vector<std::uint8_t>> smallerFrame(std::span<const std::uint8_t> bytes, int level);

// The compressed copies of a build's pieces (whole files and chunks) that one publish
// makes: a piece offered is compressed on the calling thread, and its frame is stored
// under the frame's own digest when it saves an eighth of the piece. A piece offered again
// (the same bytes under another name) is compressed once. An offer says what the piece
// then costs a launcher: its copy's size, or its own without a copy; nothing when the
// piece was offered before.
// Errors: what compressFrame and ObjectStore::put throw.
// Threads: `offer` from many threads at once (only the lists are guarded, never the
// compression); `take` once every offer has returned.
class CompressedCopies {
 public:
  CompressedCopies(ObjectStore& store, int level) : store_(store), level_(level) {}

  std::optional<std::int64_t> offer(const Digest& piece, std::span<const std::uint8_t> bytes);

  struct Made {
    std::unordered_map<Digest, StoredCopy> copies;  // by the digest of each copy's piece
    std::int64_t saved = 0;                         // bytes of the pieces less those of their copies
  };
  Made take();

 private:
  ObjectStore& store_;
  const int level_;
  std::mutex mutex_;  // guards the members below
  std::unordered_set<Digest> offered_;
  Made made_;
};

}  // namespace quill
