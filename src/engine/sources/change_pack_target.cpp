#include "engine/sources/change_pack_target.h"

#include <algorithm>

#include "engine/sources/carrier_fault.h"
#include "engine/sources/patch_references.h"

namespace quill {

void ChangePackTarget::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (next_ == pack_.changed.size()) {
      at_ += std::ssize(bytes);  // after the last member taken: passed over
      return;
    }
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
    if (!begun_) begin(use);
    const std::int64_t part = std::min(stop - at_, size);
    take(bytes.first(static_cast<std::size_t>(part)));
    at_ += part;
    bytes = bytes.subspan(static_cast<std::size_t>(part));
    if (at_ == stop) end(use);
  }
}

void ChangePackTarget::begin(const ChangeUse& use) {
  begun_ = true;
  target_ = targets_(use.unit);
  digest_ = Sha256();
  decoded_ = 0;
  unreadable_ = false;
  // A member as large as its piece, with nothing to refer to, is the piece itself.
  if (!use.member->patch && use.member->s == use.pieceSize) return;
  if (!use.references.empty()) {
    try {
      prefix_ = readPatchReferences(root_, use.references, use.referenceBytes);
    } catch (const CarrierFault&) {
      unreadable_ = true;
      return;
    }
  }
  decoder_.emplace(
      use.pieceSize,
      [this](std::span<const std::uint8_t> piece) {
        digest_.update(piece);
        target_->write(piece);
        decoded_ += std::ssize(piece);
      },
      prefix_);
}

void ChangePackTarget::take(std::span<const std::uint8_t> bytes) {
  if (unreadable_) return;
  if (decoder_) {
    decoder_->feed(bytes);
    return;
  }
  digest_.update(bytes);
  target_->write(bytes);
  decoded_ += std::ssize(bytes);
}

void ChangePackTarget::end(const ChangeUse& use) {
  const bool decodedWhole = !decoder_ || decoder_->finish() == FrameDecoder::Fault::none;
  const bool piece = !unreadable_ && decodedWhole && decoded_ == use.pieceSize &&
                     Digest(digest_.finish()) == use.member->piece;
  if (piece) {
    target_->keep();
    kept_[use.unit] = 1;
    delivered_(use.unit);
  } else if (!fault_) {
    fault_ = unreadable_ ? "reference" : "wrong";
  }
  decoder_.reset();  // before the prefix it refers to
  std::vector<std::uint8_t>().swap(prefix_);
  target_.reset();
  begun_ = false;
  ++next_;
}

void ChangePackTarget::keep() {
  if (fault_ == "reference") throw CarrierFault("reference", "a piece's installed reference cannot be read");
  if (fault_) throw CarrierFault("wrong", "a piece in it decodes to another SHA-256 than its piece's");
  if (next_ < pack_.changed.size()) throw CarrierFault("short", "shorter than its members");
}

}  // namespace quill
