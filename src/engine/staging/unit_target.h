#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "crypto/sha256.h"

namespace quill {

// Where one attempt at a unit puts its bytes as they arrive. `keep` is called once their
// size and digest are checked; a target dropped without it leaves nothing under a final
// name. A target that can go on from what an earlier attempt kept of its unit (a whole
// file, a chunk) says so through the last three; the others keep nothing. Each target
// belongs to the thread of its attempt.
class UnitTarget {
 public:
  virtual ~UnitTarget() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  virtual void keep() = 0;
  // Before the first write: takes up the first bytes an earlier attempt kept of the
  // unit, read back from disk into `digest` (which goes on from them), and returns how
  // many; 0 when none were kept or they no longer hash as they did. Throws only what
  // writing throws.
  virtual std::int64_t resume(Sha256& /*digest*/) { return 0; }
  // The first `length` bytes written, whose SHA-256 so far is `digest`, stay for the
  // unit's next attempt, in this run or the next: recorded beside them. A failure to
  // record keeps nothing, and is no error.
  virtual void keepPart(std::int64_t /*length*/, const Sha256& /*digest*/) {}
  // What was written and kept no longer counts: later writes begin the unit again, and
  // no record names the kept bytes any more. Errors are ignored.
  virtual void discardKept() {}
};

// The target of a new attempt at the unit of that index in the list being fetched.
using UnitTargets = std::function<std::unique_ptr<UnitTarget>(std::size_t index)>;

}  // namespace quill
