#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "engine/plans/transfer_plan.h"
#include "engine/staging/unit_target.h"
#include "formats/zstd_frame.h"
#include "platform/root_folder.h"

namespace quill {

// Where a pack of changes' bytes go: cut at its members' places, each member the download
// takes (`changed`) written into a target of its own (`targets` of the member's unit):
// decoded against its references, read beneath `root` (a patch), decoded alone (a frame
// of a whole piece) or taken as it is (a piece exactly its member's size), and kept as
// soon as its size and SHA-256 match the manifest, whatever comes after it. Bytes no
// taken member claims are passed over. `delivered` is told of each kept member, on the
// writing thread, and `kept` marks it for the source that may hand the rest over.
// Memory: one member's references and decoder at a time, while its bytes are written;
// the source feeds it a body held whole, so no member waits on the network meanwhile.
//
// Errors: `keep` throws CarrierFault when a member did not decode to its piece ("wrong"),
// its references could not be read ("reference"), or the bytes ended before the last
// member taken ("short"); what a member's target throws (the disk) passes through
// `write`. Threads: the attempt's own.
class ChangePackTarget : public UnitTarget {
 public:
  ChangePackTarget(const PackFetch& pack, const UnitTargets& targets, std::function<void(std::size_t unit)> delivered,
                   std::vector<char>& kept, const RootFolder& root)
      : pack_(pack), targets_(targets), delivered_(std::move(delivered)), kept_(kept), root_(root) {}

  void write(std::span<const std::uint8_t> bytes) override;
  void keep() override;

 private:
  // The member `use` begins: its target, and its decoder unless it comes as it is.
  void begin(const ChangeUse& use);
  void take(std::span<const std::uint8_t> bytes);
  // The member's bytes are all in: kept when they are its piece.
  void end(const ChangeUse& use);

  const PackFetch& pack_;
  const UnitTargets& targets_;
  const std::function<void(std::size_t)> delivered_;
  std::vector<char>& kept_;
  const RootFolder& root_;
  std::size_t next_ = 0;  // of the members taken, the one the next bytes go to or towards
  std::int64_t at_ = 0;   // bytes of the pack written so far
  bool begun_ = false;    // the next member's bytes have started
  std::unique_ptr<UnitTarget> target_;
  Sha256 digest_;
  std::int64_t decoded_ = 0;
  std::vector<std::uint8_t> prefix_;
  std::optional<FrameDecoder> decoder_;
  bool unreadable_ = false;           // the member's references could not be read: its bytes are passed over
  std::optional<std::string> fault_;  // the first kind of fault a member had
};

}  // namespace quill
