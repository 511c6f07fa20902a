#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "crypto/digest.h"
#include "crypto/sha256.h"
#include "engine/plans/download_plan.h"

namespace quill {

// The first bytes of a piece that an attempt kept (its transfer was cut), as the piece's
// next target takes them up: how many, and their SHA-256 when they were kept.
struct KeptPart {
  std::int64_t bytes = 0;
  Digest digest;
};

// Reads `bytes` bytes of an open file from `offset` back through a bounded buffer, each
// block also handed to `sink` when there is one: the SHA-256 so far of those bytes (to go
// on from) when they hash to `expected`, else nothing. A file that cannot be read or
// ends sooner reads as nothing; what `sink` throws passes through.
std::optional<Sha256> readKept(int fd, std::int64_t offset, std::int64_t bytes, const Digest& expected,
                               const std::filesystem::path& shown,
                               const std::function<void(std::span<const std::uint8_t>)>& sink = {});

// In "staging/files" (open as `filesFolder`): records that "<object>.part" holds `part`,
// the first bytes of an object of `size` bytes, in a new record named over any earlier
// one (std::system_error when it cannot be); or removes both, the record first, so that
// no record names bytes that are gone (errors ignored: what stays is cleared with
// staging).
void recordPart(int filesFolder, const Digest& object, std::int64_t size, const KeptPart& part);
void forgetPart(int filesFolder, const Digest& object);

// What the pieces a download fetches have kept, by the piece's index: at first the first
// bytes earlier runs kept (the plan's), then what this run's cut attempts keep. Each new
// target of a piece takes what it kept once, and a target whose attempt is cut puts its
// own back, so that the piece's next attempt goes on from there.
// Threads: any, at once.
class KeptParts {
 public:
  KeptParts() = default;
  explicit KeptParts(const std::unordered_map<std::size_t, KeptPrefix>& earlier) {
    for (const auto& [piece, prefix] : earlier) parts_.emplace(piece, KeptPart{prefix.bytes, prefix.digest});
  }

  std::optional<KeptPart> take(std::size_t piece) {
    std::lock_guard lock(mutex_);
    const auto found = parts_.find(piece);
    if (found == parts_.end()) return std::nullopt;
    const KeptPart part = found->second;
    parts_.erase(found);
    return part;
  }
  void put(std::size_t piece, const KeptPart& part) {
    std::lock_guard lock(mutex_);
    parts_.insert_or_assign(piece, part);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::size_t, KeptPart> parts_;
};

}  // namespace quill
