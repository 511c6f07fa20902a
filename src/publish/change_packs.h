#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/digest.h"
#include "formats/store_extension.h"
#include "publish/object_store.h"
#include "publish/patch_maker.h"

namespace quill {

// The packs of changes one publish makes (docs/store-extension.md): for each earlier
// build that patches are made against, what a player of that build needs of the new one
// (the patches kept against it, and the changed small files) laid end to end in the
// manifest's order into packs of its own. Members are handed in by file from the threads
// that read the files, in any order, a file's members by their offset in it; a file is
// placed once it and every file before it are done. A pack closes once it holds `target`
// bytes and never holds more than largestCarriedPiece; a pack of one member is no pack
// (that piece comes alone). A changed small file without a patch is in it as a zstd frame
// (at `level`, when given and smaller than the file) or as the file itself. A pack is
// stored as one zstd frame of its members at frameLevel when that is smaller at all.
// Errors: what compressFrame and ObjectStore::put throw.
// Threads: `patched`, `changedSmallFile` and `fileDone` from many threads at once; a pack
// is stored on the thread whose file closed it, outside the lock; `finish` once every
// file is done.
class ChangePacks {
 public:
  // The level of a pack's own frame: it costs little beside the patches' encoding, and
  // every byte it saves is one each player of that build does not fetch.
  static constexpr int frameLevel = 19;
  struct Settings {
    std::int64_t target = 0;
    std::optional<int> level;  // nothing: changed files go in as they are
  };
  ChangePacks(const Settings& settings, std::size_t builds, std::size_t files, ObjectStore& store);

  // The patches kept of the piece at `offset` of file `file`: each a member of the packs
  // of the builds it serves.
  void patched(std::size_t file, std::int64_t offset, const Digest& piece, const std::vector<PatchMaker::Kept>& kept);
  // A small file of the build, whose piece the builds `lacking` do not hold: a member of
  // each of their packs, as the patch `kept` against that build or else whole.
  void changedSmallFile(std::size_t file, const Digest& piece, std::span<const std::uint8_t> bytes,
                        const std::vector<std::size_t>& lacking, const std::vector<PatchMaker::Kept>& kept);
  // Every member of file `file` is in; each file once.
  void fileDone(std::size_t file);

  struct Made {
    std::vector<ChangePack> packs;  // by build, newest first, then in the manifest's order
    std::int64_t members = 0;
  };
  Made finish();

 private:
  struct Waiting {
    std::int64_t offset = 0;  // in its file
    std::size_t build = 0;
    ChangeMember member;  // its place yet to be given
    std::vector<std::uint8_t> bytes;
  };
  struct Open {
    std::size_t build = 0;
    std::size_t number = 0;  // of the build's packs, in order
    std::vector<std::uint8_t> bytes;
    std::vector<ChangeMember> members;
  };
  struct Stored {
    std::size_t build = 0;
    std::size_t number = 0;
    ChangePack pack;
  };
  static Waiting waitingMember(std::int64_t offset, std::size_t build, const Digest& piece,
                               std::optional<std::int64_t> patch, const std::vector<std::uint8_t>& bytes);
  void add(std::size_t file, std::vector<Waiting> members);
  void advance(std::vector<Open>& closed);
  void close(std::size_t build, std::vector<Open>& closed);
  void store(Open pack);

  const Settings settings_;
  ObjectStore& store_;
  std::mutex mutex_;  // guards the members below
  std::vector<bool> done_;
  std::unordered_map<std::size_t, std::vector<Waiting>> waiting_;  // by file, not yet placed
  std::unordered_set<Digest> offered_;                             // small files' pieces handed in
  std::size_t next_ = 0;                                           // the first file not yet placed
  std::vector<Open> open_;                                         // by build
  std::vector<Stored> made_;
};

}  // namespace quill
