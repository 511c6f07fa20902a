#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/plans/download_plan.h"
#include "formats/records.h"
#include "formats/store_extension.h"

namespace quill {

// A file of a pack as it lies in the pack's bytes, and the unit it delivers (none when
// this download does not need it: its bytes are passed over).
struct PackMember {
  const ManifestFile* file = nullptr;
  std::optional<std::size_t> unit;
};

// What a patch refers to, as this launcher reads it: a range of an installed file
// beneath the root, and for a whole file what it must still be (its size and time).
struct PatchReference {
  std::string path;  // beneath the root: the application folder and the file's path
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::optional<Stamp> whole;
};

// A patch this download fetches in place of its piece.
struct PatchUse {
  const StoredPatch* patch = nullptr;
  std::vector<PatchReference> references;  // in the patch's order
  std::int64_t referenceBytes = 0;
};

// What the installed game holds that patches may refer to: the chunk indexes of the
// installed copies (by path), the earlier build's whole files (by path, InstalledCheck's
// `earlier`), and the application folder they lie in.
struct InstalledPieces {
  const InstalledChunks& chunks;
  const std::unordered_map<std::string, Stamp>& files;
  std::string app;
};

// A member of a pack of changes this download takes, in place of its unit: where it lies
// in the pack, the piece's size, and its references as the installed game holds them
// (none for a piece that comes whole).
struct ChangeUse {
  const ChangeMember* member = nullptr;
  std::size_t unit = 0;
  std::int64_t pieceSize = 0;
  std::vector<PatchReference> references;  // in the member's order
  std::int64_t referenceBytes = 0;
  std::int64_t alone = 0;  // what the unit costs by its own way, should the pack fail
};

// A pack this download fetches, in place of the units of its members: a pack of files or
// a pack of changes.
struct PackFetch {
  const Pack* pack = nullptr;           // a pack of files, or
  const ChangePack* changes = nullptr;  // a pack of changes
  std::vector<PackMember> members;      // of a pack of files, in the pack's order
  std::vector<ChangeUse> changed;       // of a pack of changes, those taken, in the pack's order

  const Digest& h() const { return changes != nullptr ? changes->h : pack->h; }
  std::int64_t s() const { return changes != nullptr ? changes->s : pack->s; }
  // Its body is held until it is whole: one zstd frame, or frames to decode one by one.
  bool heldWhole() const { return changes != nullptr || pack->zstd; }
  bool zstd() const { return changes != nullptr ? changes->zstd : pack->zstd; }

  // A unit the pack delivers, and what it costs by its own way when the pack fails.
  struct Delivery {
    std::size_t unit = 0;
    std::int64_t alone = 0;
  };
  std::vector<Delivery> deliveries() const;
};

// How the units of a download plan cross the network: each as its plain object, as its
// compressed copy, inside a pack, or as a patch, by the rules of docs/store-extension.md.
// A pure function of the plan, the manifest's files and a checked extension.
//
// Promises: `pieces` holds the plan's units at their own indexes, then one piece a pack
// to fetch (its digest, and the bytes of its members; for a pack of changes, the bytes
// its members lie in): the packs of changes first, then the packs of files; `order` hands
// every unit out in plan order, except that a pack takes the place of its first member
// and its other members are left out. A unit comes in a pack of changes when a member
// names its piece, passes the member rules (changeMemberFault) and, for a patch, every
// reference is held as for a patch (below); such a pack is taken by
// the rule packs follow: at least two members taken, and the pack's object at most
// twice their bytes. A pack of changes that breaks changePackFault is passed over, said
// once for its kind of fault (`refusedPacks`), and so is a member that breaks the rules
// (`refusedPatches`). A unit in a pack of changes keeps its own way (copy, patch) for
// when the pack fails. A file comes in a pack of files only when another file of that
// pack is needed too and the pack's object is at most twice the bytes needed from it;
// a unit is a member of one pack at most. A unit comes as a patch when every reference of one
// of its patches is held by the installed game (chunks of the same file's installed
// copy; for a whole file, the same path's earlier file, whose digest is the one
// reference) within largestPatchReferences bytes, the smallest such patch, when it is
// smaller than the piece's copy or the piece; a unit with a patch goes in no pack. A
// patch is passed over, and said so once for its kind of fault, when its reference list
// is empty, longer than 16, repeats a digest or names the piece itself, or when it is
// not smaller than its piece or its piece is larger than largestCarriedPiece. Without an extension every unit is plain
// and `wire` is the plan's sizes, so the download is exactly the plain one. A unit an earlier run began (`kept`, the
// plan's) comes as its plain object whatever the extension offers, and costs only the bytes it still lacks; so does a
// copy, pack or patch an earlier run began (`keptObjects`, by the object's digest).
struct TransferPlan {
  std::vector<PieceToFetch> pieces;
  std::vector<std::size_t> order;
  std::vector<const StoredCopy*> copies;              // by unit: the copy it comes as, or null
  std::unordered_map<std::size_t, PatchUse> patches;  // by unit: the patch it comes as first
  std::vector<PackFetch> packs;                       // piece `units + k` is packs[k]: those of changes first
  std::vector<std::int64_t> wire;                     // by piece: bytes it costs over the network
  std::int64_t requests = 0;
  std::int64_t wireTotal = 0;
  std::int64_t packedFiles = 0;    // units that come in packs of files
  std::int64_t changePacks = 0;    // of `packs`, the packs of changes
  std::int64_t changedPieces = 0;  // units that come in packs of changes
  std::int64_t copyCount = 0;
  std::int64_t patchCount = 0;
  std::int64_t patchBytes = 0;
  // Patches passed over for what they are (no references, a repeated one, one that is
  // the piece itself, not smaller than the piece): one line for each kind of fault.
  std::vector<std::string> refusedPatches;
  // Packs of changes passed over for what they are: one line for each kind of fault.
  std::vector<std::string> refusedPacks;

  std::size_t unitCount() const { return copies.size(); }
  const PatchUse* patchOf(std::size_t unit) const {
    const auto found = patches.find(unit);
    return found == patches.end() ? nullptr : &found->second;
  }
  const PackFetch* packAt(std::size_t piece) const {
    return piece >= unitCount() ? &packs[piece - unitCount()] : nullptr;
  }
};

TransferPlan planTransfer(const std::vector<Unit>& units, const std::vector<ManifestFile>& files,
                          const StoreExtension* extension, const InstalledPieces& installed,
                          const std::unordered_map<std::size_t, KeptPrefix>& kept = {},
                          const std::unordered_map<Digest, KeptPrefix>& keptObjects = {});

}  // namespace quill
