#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/plans/transfer_plan.h"
#include "engine/sources/shared_budget.h"
#include "engine/staging/unit_target.h"
#include "platform/root_folder.h"

namespace quill {

// Where a pack of changes' bytes go: cut at its members' places, each member the download
// takes (`changed`) written into a target of its own (`targets` of the member's unit):
// decoded against its references, read beneath `root` (a patch), decoded alone (a frame
// of a whole piece) or taken as it is (a piece exactly its member's size), and kept as
// soon as its size and SHA-256 match the manifest, whatever comes after it. Bytes no
// taken member claims are passed over. `delivered` is told of each kept member, on the
// writing thread, and `kept` marks it for the source that may hand the rest over.
//
// The members whose bytes a write completes are decoded at once, on up to
// `decodingThreads` threads (the writing one among them), before the write returns: a
// pack of many small patches costs a member's reads of its references and its decoding,
// not hundreds of them one after the other. A member's target is made only once its
// piece is checked.
// Memory: each member decoding holds its references and its piece, within `room` (shared
// by every pack of the download, made with decodingRoom and decodingMost; one member
// always); a member whose bytes come in
// several writes is held until its last. The source feeds it a body held whole, so no
// member waits on the network meanwhile.
//
// Errors: `keep` throws CarrierFault when a member did not decode to its piece ("wrong"),
// its references could not be read ("reference"), or the bytes ended before the last
// member taken ("short"); of two members that failed, the first in the pack names the
// fault. What a member's target throws (the disk) passes through `write`, once the other
// members of the write have been decoded and told of. Threads: the attempt's own, and
// threads of its own during `write`.
class ChangePackTarget : public UnitTarget {
 public:
  // Most members decode at once in one pack, and in all of them (each holding its
  // references and its piece), within so many bytes.
  static constexpr std::size_t decodingThreads = 8;
  static constexpr int decodingMost = 16;
  static constexpr std::int64_t decodingRoom = std::int64_t{32} << 20;

  ChangePackTarget(const PackFetch& pack, const UnitTargets& targets, std::function<void(std::size_t unit)> delivered,
                   std::vector<char>& kept, const RootFolder& root, SharedBudget& room)
      : pack_(pack), targets_(targets), delivered_(std::move(delivered)), kept_(kept), root_(root), room_(room) {}

  void write(std::span<const std::uint8_t> bytes) override;
  void keep() override;

 private:
  // A taken member whose bytes are all in: its place in `changed`, and its bytes.
  struct Complete {
    std::size_t use = 0;
    std::span<const std::uint8_t> bytes;
  };
  enum class Outcome : char { notDecoded, kept, wrong, reference };

  // Decodes the complete members at once; each kept is told, in the pack's order.
  void decodeAll(const std::vector<Complete>& complete);
  // One member decoded, checked and, when it is its piece, kept.
  Outcome decode(const ChangeUse& use, std::span<const std::uint8_t> bytes) const;

  const PackFetch& pack_;
  const UnitTargets& targets_;
  const std::function<void(std::size_t)> delivered_;
  std::vector<char>& kept_;
  const RootFolder& root_;
  SharedBudget& room_;
  std::size_t next_ = 0;              // of the members taken, the one the next bytes go to or towards
  std::int64_t at_ = 0;               // bytes of the pack written so far
  std::vector<std::uint8_t> begun_;   // the bytes so far of a member that an earlier write began
  std::optional<std::string> fault_;  // the first kind of fault a member had
};

}  // namespace quill
