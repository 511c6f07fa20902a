#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <unordered_map>

#include "crypto/digest.h"
#include "engine/plans/download_plan.h"
#include "engine/staging/kept_bytes.h"
#include "platform/root_folder.h"

namespace quill {

// The bodies of store objects that are held whole before they are decoded (compressed
// copies, compressed packs, patches) whose transfers a stopped run cut: each kept in
// "staging/files" as "<object>.part" with its record "<object>.ranges", as a whole
// file's first bytes are (StagedFileTarget), and taken up by the object's next attempt,
// in this run or the next.
//
// Promises: `takeUp` hands on only bytes that hash as their record says (read again
// from disk, never trusted on the record's word), fewer than the object's size; `keep`
// writes a new file, never one found there, and names it, then its record. Nothing is
// read or written for an object none was kept of.
// Errors: none; what cannot be kept or read counts as not kept. Threads: any, at once.
class KeptBodies {
 public:
  // `earlier`: the first bytes of objects earlier runs kept, found intact (the plan's).
  KeptBodies(const RootFolder& root, const std::unordered_map<Digest, KeptPrefix>& earlier);

  // The kept first bytes of `object`, of `size` bytes, read into `sink`; how many (0:
  // none, and `sink` may have had some of them, which no longer count).
  std::int64_t takeUp(const Digest& object, std::int64_t size,
                      const std::function<void(std::span<const std::uint8_t>)>& sink);
  // Keeps `bytes`, the first of `object`'s `size`, in place of what was kept before.
  void keep(const Digest& object, std::int64_t size, std::span<const std::uint8_t> bytes);
  // What was kept of `object` goes: it came whole, or its bytes are no beginning.
  void forget(const Digest& object);

 private:
  const RootFolder& root_;
  std::mutex mutex_;
  std::unordered_map<Digest, KeptPart> kept_;
};

}  // namespace quill
