/*
 * Encodes each new piece against the candidate prefixes PatchBases gives for it, stores the frames
 * that are small enough and tallies them until `take` hands the tally over. Both kinds of offer
 * pass firstOffer before their bases are looked up, then share `encode`. The mutex covers the set
 * of offered pieces and the tally, not the encoding, which the semaphore alone limits.
 */
#include "publish/patch_maker.h"

#include <iterator>
#include <optional>
#include <utility>

#include "crypto/sha256.h"
#include "formats/zstd_frame.h"

namespace quill {
namespace {

// A semaphore's slot, given back however the encoding ends.
class Slot {
 public:
  explicit Slot(std::counting_semaphore<PatchMaker::encodingsAtOnce>& slots) : slots_(slots) { slots_.acquire(); }
  ~Slot() { slots_.release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::counting_semaphore<PatchMaker::encodingsAtOnce>& slots_;
};

}  // namespace

PatchMaker::PatchMaker(const std::vector<SourceFile>& sources, std::vector<Manifest> earlier, ObjectStore& store,
                       int level)
    : bases_(sources, std::move(earlier), store), store_(store), level_(level) {
  made_.against = bases_.builds();
}

bool PatchMaker::firstOffer(const Digest& piece) {
  const std::lock_guard lock(mutex_);
  // Of several threads offering the same digest, one inserts it and encodes; the others return
  // empty at once, without waiting for its patches.
  return offered_.insert(piece).second;
}

std::vector<PatchMaker::Kept> PatchMaker::wholeFile(std::size_t file, const Digest& piece,
                                                    std::span<const std::uint8_t> bytes, std::int64_t cost) {
  if (bytes.empty() || !firstOffer(piece)) return {};  // no patch is smaller than nothing
  return encode(piece, bytes, cost, bases_.ofWholeFile(file, piece));
}

std::vector<PatchMaker::Kept> PatchMaker::chunk(std::size_t file, std::int64_t offset, const Digest& piece,
                                                std::span<const std::uint8_t> bytes, std::int64_t cost) {
  if (!firstOffer(piece)) return {};
  return encode(piece, bytes, cost, bases_.ofChunk(file, offset, piece, bytes));
}

std::vector<PatchMaker::Kept> PatchMaker::encode(const Digest& piece, std::span<const std::uint8_t> bytes,
                                                 std::int64_t cost, const std::vector<PatchBases::Base>& bases) {
  std::vector<Kept> kept;
  std::int64_t saved = 0;
  for (const PatchBases::Base& base : bases) {
    std::vector<std::uint8_t> frame;
    {
      // The slot is taken before the prefix is read, so waiting threads hold no prefix bytes, and
      // given back before the frame is stored.
      const Slot slot(encoding_);
      const std::optional<std::vector<std::uint8_t>> prefix = bases_.prefixOf(base.references);
      if (!prefix) continue;  // its objects are gone from the store
      frame = compressFrame(bytes, level_, *prefix);
    }
    // Integers keep the bound exact: at a cost of 1000, a frame of 750 stays (3000 against 3000)
    // and one of 751 goes (3004).
    if (std::ssize(frame) * 4 > cost * 3) continue;
    const Digest name(Sha256::of(frame));
    store_.put(name, frame);
    StoredPatch patch{name, std::ssize(frame), {}};
    for (const Chunk& reference : base.references) patch.references.push_back(reference.h);
    saved += cost - std::ssize(frame);
    // The place is the count kept so far, so skipped bases leave no gaps and it matches the
    // patch's index in `made_.patches`.
    kept.push_back({base.builds, std::ssize(kept), std::move(patch), std::move(frame)});
  }
  if (kept.empty()) return kept;
  std::vector<StoredPatch> patches;
  for (const Kept& each : kept) patches.push_back(each.patch);
  const std::lock_guard lock(mutex_);
  made_.count += std::ssize(kept);
  made_.saved += saved;
  made_.patches.emplace(piece, std::move(patches));
  return kept;
}

PatchMaker::Made PatchMaker::take() {
  const std::lock_guard lock(mutex_);
  offered_.clear();
  // This empties `against` too, which the constructor alone fills.
  return std::exchange(made_, {});
}

}  // namespace quill
