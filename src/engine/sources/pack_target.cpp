/*
 * Cuts one decoded stream into files by the members' manifest sizes, carrying the current member's
 * target and digest from one write to the next. Writes only flag a mismatch or surplus bytes.
 * `keep` must therefore come last, to end trailing empty members and throw for what was flagged.
 */
#include "engine/sources/pack_target.h"

#include <algorithm>

#include "crypto/hex.h"
#include "engine/sources/carrier_fault.h"

namespace quill {

void PackTarget::endFullMembers() {
  while (member_ < pack_.members.size()) {
    const PackMember& member = pack_.members[member_];
    if (memberDone_ < member.file->s) return;
    if (member.unit) {
      if (!target_) target_ = targets_(*member.unit);  // an empty file
      if (encodeHex(digest_.finish()) == member.file->h) {
        target_->keep();
        kept_[*member.unit] = 1;
        delivered_(*member.unit);
      } else {
        // The target goes without its `keep`, and later members are still cut and kept.
        mismatched_ = true;
      }
    }
    target_.reset();
    digest_ = Sha256();
    memberDone_ = 0;
    ++member_;
  }
}

void PackTarget::write(std::span<const std::uint8_t> bytes) {
  endFullMembers();
  while (!bytes.empty()) {
    if (member_ == pack_.members.size()) {
      overrun_ = true;
      return;
    }
    const PackMember& member = pack_.members[member_];
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(member.file->s - memberDone_,
                                                                      static_cast<std::int64_t>(bytes.size())));
    if (member.unit) {
      if (!target_) target_ = targets_(*member.unit);
      digest_.update(bytes.first(take));
      target_->write(bytes.first(take));
    }
    memberDone_ += static_cast<std::int64_t>(take);
    bytes = bytes.subspan(take);
    // With member sizes 3, 0 and 2, a 4-byte write takes 3, ends the first two members here, then
    // puts 1 byte into the third.
    endFullMembers();
  }
}

void PackTarget::keep() {
  endFullMembers();
  if (mismatched_) throw CarrierFault("wrong", "a file in it has another SHA-256 than the manifest's");
  if (overrun_) throw CarrierFault("long", "longer than its files");
  if (member_ < pack_.members.size()) throw CarrierFault("short", "shorter than its files");
}

}  // namespace quill
