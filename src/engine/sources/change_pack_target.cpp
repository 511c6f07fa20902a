/*
 * Cuts the changed members out of a pack as it streams in, decodes them in parallel and hands on
 * each piece whose size and SHA-256 match. write() collects the members that end in its bytes and
 * decodeAll() settles them before it returns, so no span outlives the caller's buffer. A bad
 * member does not stop the others: its fault is remembered until keep() throws it at the end.
 */
#include "engine/sources/change_pack_target.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "crypto/sha256.h"
#include "engine/sources/carrier_fault.h"
#include "engine/sources/patch_references.h"
#include "formats/zstd_frame.h"
#include "platform/parallel_ranges.h"

namespace quill {

// at_ is the offset in the pack and only moves forward, so the members must be in ascending order
// without overlap. For a member at 100 of 50 bytes, a write of 30 from offset 90 skips 10 and
// stores 20 in begun_; the next write brings the other 30 and completes it.
void ChangePackTarget::write(std::span<const std::uint8_t> bytes) {
  std::vector<Complete> complete;
  std::vector<std::vector<std::uint8_t>> joined;  // members completed from `begun_`, held for the decoding
  while (!bytes.empty() && next_ < pack_.changed.size()) {
    const ChangeUse& use = pack_.changed[next_];
    const std::int64_t start = use.member->offset;
    const std::int64_t stop = start + use.member->s;
    const auto size = std::ssize(bytes);
    if (at_ < start) {
      const std::int64_t skipped = std::min(start - at_, size);
      at_ += skipped;
      bytes = bytes.subspan(static_cast<std::size_t>(skipped));
      continue;
    }
    const auto part = static_cast<std::size_t>(std::min(stop - at_, size));
    if (at_ == start && start + static_cast<std::int64_t>(part) == stop) {
      complete.push_back({next_, bytes.first(part)});  // the whole member in this write
    } else {
      begun_.insert(begun_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(part));
      if (at_ + static_cast<std::int64_t>(part) == stop) {
        // The spans in `complete` point into these buffers. They stay valid when `joined` grows,
        // because moving a vector keeps its storage.
        joined.push_back(std::move(begun_));
        begun_.clear();
        complete.push_back({next_, joined.back()});
      }
    }
    at_ += static_cast<std::int64_t>(part);
    bytes = bytes.subspan(part);
    if (at_ == stop) ++next_;
  }
  at_ += std::ssize(bytes);  // after the last member taken: passed over
  decodeAll(complete);
}

void ChangePackTarget::decodeAll(const std::vector<Complete>& complete) {
  // One slot per member, written by the one range that covers it. A slot still at notDecoded after
  // an exception counts neither as kept nor as a fault.
  std::vector<Outcome> outcomes(complete.size(), Outcome::notDecoded);
  std::exception_ptr failure;
  try {
    forRangesInParallel(complete.size(), decodingThreads, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i)
        outcomes[i] = decode(pack_.changed[complete[i].use], complete[i].bytes);
    });
  } catch (...) {
    failure = std::current_exception();  // after the members that were kept are told of
  }
  // Back on the thread that called write(), so delivered_ is called from here in pack order and
  // not from the decoding threads.
  for (std::size_t i = 0; i < complete.size(); ++i) {
    const std::size_t unit = pack_.changed[complete[i].use].unit;
    if (outcomes[i] == Outcome::kept) {
      kept_[unit] = 1;
      delivered_(unit);
    } else if (outcomes[i] != Outcome::notDecoded && !fault_) {
      fault_ = outcomes[i] == Outcome::reference ? "reference" : "wrong";
    }
  }
  if (failure) std::rethrow_exception(failure);
}

ChangePackTarget::Outcome ChangePackTarget::decode(const ChangeUse& use, std::span<const std::uint8_t> bytes) const {
  const auto keepPiece = [&](std::span<const std::uint8_t> piece) {
    Sha256 digest;
    digest.update(piece);
    // Checked before a target is asked for, so a wrong piece never reaches one.
    if (std::ssize(piece) != use.pieceSize || Digest(digest.finish()) != use.member->piece) return Outcome::wrong;
    const std::unique_ptr<UnitTarget> target = targets_(use.unit);
    target->write(piece);
    target->keep();
    return Outcome::kept;
  };
  // A member as large as its piece, with nothing to refer to, is the piece itself.
  if (!use.member->patch && use.member->s == use.pieceSize) return keepPiece(bytes);
  // Counts the references and the decoded piece together, before either buffer is made: 300 bytes
  // of references for a piece of 100 take 400.
  const SharedBudget::Taken room(room_, use.referenceBytes + use.pieceSize);
  std::vector<std::uint8_t> prefix;
  if (!use.references.empty()) {
    try {
      prefix = readPatchReferences(root_, use.references, use.referenceBytes);
    } catch (const CarrierFault&) {
      // Returned rather than thrown, so that the other members of this write are still decoded.
      return Outcome::reference;
    }
  }
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(use.pieceSize));
  std::int64_t decoded = 0;
  const std::span<std::uint8_t> into(piece.get(), static_cast<std::size_t>(use.pieceSize));
  if (decodeFrameInto(bytes, into, decoded, prefix) != FrameDecoder::Fault::none) return Outcome::wrong;
  return keepPiece(into);
}

// Comes after the last write. Pieces already delivered stay so even when this throws; a decoding
// fault is reported ahead of a pack that ended before its last member.
void ChangePackTarget::keep() {
  if (fault_ == "reference") throw CarrierFault("reference", "a piece's installed reference cannot be read");
  if (fault_) throw CarrierFault("wrong", "a piece in it decodes to another SHA-256 than its piece's");
  if (next_ < pack_.changed.size()) throw CarrierFault("short", "shorter than its members");
}

}  // namespace quill
