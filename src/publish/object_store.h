#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <unordered_set>
#include <vector>

#include "crypto/digest.h"
#include "platform/unique_fd.h"

namespace quill {

// The content-addressed objects of one store folder, each named by its digest. New
// objects wait under a pending name until `commit`, which makes all of them durable
// with one sync of the file system and only then gives them their names: a digest
// never names a short object, and a publish costs a few flushes however many objects
// it writes. What an interrupted publish left (pending and temporary names) is removed
// when the store is opened. Throws std::system_error.
//
// Threads: `put`, `read` and the counts may be called from several threads at once (one
// object is written once however many ask for it); `commit` after every `put` has returned.
class ObjectStore {
 public:
  explicit ObjectStore(const std::filesystem::path& folder);

  // Nothing is written for an object already there with the right size.
  void put(const Digest& digest, std::span<const std::uint8_t> bytes);
  void commit();

  // An object the store held before (an earlier publish's), read into `into`, which is
  // as large as it should be. False when it is missing, of another size, or not the bytes
  // its digest names; throws std::system_error when it cannot be read.
  bool read(const Digest& digest, std::span<std::uint8_t> into) const;

  std::int64_t newObjects() const;
  std::int64_t newBytes() const;

 private:
  std::filesystem::path path_;
  UniqueFd folder_;
  mutable std::mutex mutex_;  // guards the lists and the count below
  std::vector<Digest> pending_;
  std::unordered_set<Digest> known_;  // put in this publish, new or not
  std::int64_t newBytes_ = 0;
};

}  // namespace quill
