#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/digest.h"

namespace quill {

// Digests that lie elsewhere (in a manifest or an extension that outlives the table),
// each with a value, in one open-addressed table of pointers: 16 to 32 bytes a digest
// where a node-based set or map takes about 70, for plans of hundreds of thousands of
// files.
//
// Promises: digests are told apart by value, as std::unordered_map<Digest, Value> would;
// `insert` keeps the address of the digest it is given, which must outlive the table.
// Nothing is ever erased. Threads: one at a time.
template <typename Value>
class DigestTable {
 public:
  DigestTable() = default;
  // Room made at once for `expected` digests.
  explicit DigestTable(std::size_t expected) { reserve(expected); }

  // The value kept for `digest`, `value` put in when it is new; whether it is new.
  std::pair<Value*, bool> insert(const Digest& digest, Value value = {}) {
    if (2 * (count_ + 1) > slots_.size()) reserve(count_ + 1);
    Slot& slot = slotOf(digest);
    if (slot.digest != nullptr) return {&slot.value, false};
    slot = Slot{&digest, std::move(value)};
    ++count_;
    return {&slot.value, true};
  }
  Value* find(const Digest& digest) {
    if (slots_.empty()) return nullptr;
    Slot& slot = slotOf(digest);
    return slot.digest != nullptr ? &slot.value : nullptr;
  }
  const Value* find(const Digest& digest) const { return const_cast<DigestTable*>(this)->find(digest); }
  bool contains(const Digest& digest) const { return find(digest) != nullptr; }
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    const Digest* digest = nullptr;
    Value value{};
  };

  // Room for `count` digests at most half full, in a power of two of slots.
  void reserve(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (Slot& slot : old) {
      if (slot.digest != nullptr) slotOf(*slot.digest) = std::move(slot);
    }
  }
  // The slot that holds `digest`, or the empty one where it would go.
  Slot& slotOf(const Digest& digest) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<Digest>{}(digest)&mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.digest == nullptr || *slot.digest == digest) return slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

using DigestSet = DigestTable<std::monostate>;

}  // namespace quill
