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
// when the store is opened, and what this one wrote is removed when it ends without a
// commit (a failure): no pending name outlives the publish but for a kill.
//
// Room: the free space of the folder's file system is read when the store is opened,
// and each new object's blocks are counted against it before the object is written.
// Once one does not fit (or a write finds the disk full all the same), nothing more is
// written, but what the rest would take is still counted, so that `commit` can say
// what the publish needs: it throws the PublishError of store_room.h then.
// Other failures throw std::system_error.
//
// Threads: `put`, `read` and the counts may be called from several threads at once (one
// object is written once however many ask for it); `commit` after every `put` has returned.
class ObjectStore {
 public:
  explicit ObjectStore(const std::filesystem::path& folder);
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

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
  // Counts a new object's blocks; whether it may be written.
  bool reserve(std::size_t bytes);
  void write(const std::string& digest, std::span<const std::uint8_t> bytes);

  std::filesystem::path path_;
  UniqueFd folder_;
  std::int64_t free_ = 0;  // at the open, for this user
  std::int64_t blockSize_ = 0;
  mutable std::mutex mutex_;  // guards the lists and the counts below
  std::vector<Digest> pending_;
  std::unordered_set<Digest> known_;  // put in this publish, new or not
  std::int64_t newBytes_ = 0;
  std::int64_t needed_ = 0;  // the blocks of every new object, written or not
  bool full_ = false;        // the room ran out: nothing more is written
  bool committed_ = false;
};

}  // namespace quill
