/*
 * Compresses pieces and keeps the frames that save enough, counting the bytes saved. offer claims
 * a piece under the lock, compresses and stores it without the lock, then locks again to record
 * the copy for take to hand over.
 */
#include "publish/compressed_copies.h"

#include <iterator>
#include <utility>

#include "crypto/sha256.h"
#include "formats/zstd_frame.h"

namespace quill {

std::optional<std::vector<std::uint8_t>> smallerFrame(std::span<const std::uint8_t> bytes, int level) {
  if (bytes.empty()) return std::nullopt;  // no frame is smaller than nothing
  std::vector<std::uint8_t> frame = compressFrame(bytes, level);
  // Multiplying avoids rounding: for 800 bytes a frame of 700 is kept (5600 against 5600), one of
  // 701 is not.
  if (frame.size() * 8 > bytes.size() * 7) return std::nullopt;
  return frame;
}

std::optional<std::int64_t> CompressedCopies::offer(const Digest& piece, std::span<const std::uint8_t> bytes) {
  {
    const std::lock_guard lock(mutex_);
    // Claimed before compressing, so a second thread with the same piece returns at once.
    if (!offered_.insert(piece).second) return std::nullopt;
  }
  const std::optional<std::vector<std::uint8_t>> frame = smallerFrame(bytes, level_);
  if (!frame) return std::ssize(bytes);
  const Digest name(Sha256::of(*frame));
  store_.put(name, *frame);
  const std::lock_guard lock(mutex_);
  made_.copies.emplace(piece, StoredCopy{name, std::ssize(*frame)});
  made_.saved += std::ssize(bytes) - std::ssize(*frame);
  return std::ssize(*frame);
}

CompressedCopies::Made CompressedCopies::take() {
  const std::lock_guard lock(mutex_);
  offered_.clear();
  return std::exchange(made_, {});
}

}  // namespace quill
