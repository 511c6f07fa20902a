#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "crypto/sha256.h"
#include "engine/plans/transfer_plan.h"
#include "engine/staging/unit_target.h"

namespace quill {

// Where a pack's decoded bytes go: cut into its members, each member the download needs
// written into a target of its own (`targets` of the member's unit) and kept as soon as
// its size and SHA-256 match the manifest, whatever comes after it; the others' bytes
// are passed over. `delivered` is told of each kept member, on the writing thread, and
// `kept` marks it for the source that may hand the rest over.
//
// Errors: `keep` throws CarrierFault when a member did not match or the bytes ended
// early or went on past the last member; what a member's target throws (the disk)
// passes through `write`. Threads: the attempt's own.
class PackTarget : public UnitTarget {
 public:
  PackTarget(const PackFetch& pack, const UnitTargets& targets, std::function<void(std::size_t unit)> delivered,
             std::vector<char>& kept)
      : pack_(pack), targets_(targets), delivered_(std::move(delivered)), kept_(kept) {}

  void write(std::span<const std::uint8_t> bytes) override;
  void keep() override;

 private:
  // Ends every member whose bytes are all in, from the current one on.
  void endFullMembers();

  const PackFetch& pack_;
  const UnitTargets& targets_;
  const std::function<void(std::size_t)> delivered_;
  std::vector<char>& kept_;
  std::size_t member_ = 0;       // the member the next byte belongs to
  std::int64_t memberDone_ = 0;  // of its bytes
  std::unique_ptr<UnitTarget> target_;
  Sha256 digest_;
  bool mismatched_ = false;
  bool overrun_ = false;
};

}  // namespace quill
