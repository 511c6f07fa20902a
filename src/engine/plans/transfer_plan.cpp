#include "engine/plans/transfer_plan.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "engine/plans/digest_table.h"

namespace quill {
namespace {

// The file each chunk of the manifest belongs to, by the chunk's place in memory.
std::unordered_map<const Chunk*, const ManifestFile*> chunkOwners(const std::vector<ManifestFile>& files) {
  std::unordered_map<const Chunk*, const ManifestFile*> owners;
  for (const ManifestFile& file : files) {
    if (!file.c) continue;
    for (const Chunk& chunk : *file.c) owners.emplace(&chunk, &file);
  }
  return owners;
}

// The `references` of a patch of `unit` (of file `owner`) as the installed game holds
// them, or nothing; the patch itself is the caller's to fill in.
std::optional<PatchUse> heldReferences(const std::vector<Digest>& references, const Unit& unit,
                                       const ManifestFile& owner, const InstalledPieces& installed) {
  PatchUse use{nullptr, {}, 0};
  const std::string path = installed.app + "/" + owner.p;
  if (std::holds_alternative<const ManifestFile*>(unit)) {
    const auto earlier = installed.files.find(owner.p);
    if (references.size() != 1 || earlier == installed.files.end() || earlier->second.h != references[0]) {
      return std::nullopt;
    }
    use.references.push_back({path, 0, earlier->second.s, earlier->second});
    use.referenceBytes = earlier->second.s;
  } else {
    const auto index = installed.chunks.find(owner.p);
    if (index == installed.chunks.end()) return std::nullopt;
    for (const Digest& reference : references) {
      const auto span = index->second.find(reference);
      if (span == index->second.end()) return std::nullopt;
      use.references.push_back({path, span->second.offset, span->second.length, std::nullopt});
      use.referenceBytes += span->second.length;
    }
  }
  if (use.referenceBytes > largestPatchReferences) return std::nullopt;
  return use;
}

// The file each unit belongs to: itself, or the chunked file that holds the chunk.
const ManifestFile* ownerOf(const Unit& unit, const std::unordered_map<const Chunk*, const ManifestFile*>& owners) {
  if (const auto* file = std::get_if<const ManifestFile*>(&unit)) return *file;
  const auto at = owners.find(std::get<const Chunk*>(unit));
  return at == owners.end() ? nullptr : at->second;
}

// Each kind of fault once: `line` is noted unless a line ending in the same fault is.
void noteOnce(std::vector<std::string>& lines, const std::string& line, const std::string& fault) {
  for (const std::string& noted : lines) {
    if (noted.ends_with(": " + fault)) return;
  }
  lines.push_back(line);
}

void noteRefused(TransferPlan& plan, const PieceToFetch& piece, const std::string& fault) {
  noteOnce(plan.refusedPatches, "patch of " + piece.h->hex().substr(0, 12) + " passed over: " + fault, fault);
}

// The smallest patch of each unit whose references are held.
void choosePatches(const std::vector<Unit>& units, const StoreExtension& extension, const InstalledPieces& installed,
                   const std::unordered_map<const Chunk*, const ManifestFile*>& owners,
                   const std::unordered_map<std::size_t, KeptPrefix>& kept, TransferPlan& plan) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (kept.contains(i)) continue;
    const auto found = extension.patches.find(*plan.pieces[i].h);
    if (found == extension.patches.end()) continue;
    const ManifestFile* owner = ownerOf(units[i], owners);
    if (owner == nullptr) continue;
    for (const StoredPatch& patch : found->second) {
      if (const auto fault = patchFault(patch.references, patch.s, *plan.pieces[i].h, plan.pieces[i].s)) {
        noteRefused(plan, plan.pieces[i], *fault);
        continue;
      }
      if (const PatchUse* chosen = plan.patchOf(i); chosen != nullptr && chosen->patch->s <= patch.s) continue;
      if (auto use = heldReferences(patch.references, units[i], *owner, installed)) {
        use->patch = &patch;
        plan.patches.insert_or_assign(i, std::move(*use));
      }
    }
  }
}

// The members of `pack` this download can take: each names a needed unit no other pack
// took, keeps the member rules, and has its references held.
PackFetch usableMembers(const ChangePack& pack, const StoreExtension& extension, const std::vector<Unit>& units,
                        DigestTable<std::size_t>& unitOf, const InstalledPieces& installed,
                        const std::unordered_map<const Chunk*, const ManifestFile*>& owners,
                        const std::vector<std::optional<std::size_t>>& packOf,
                        const std::unordered_map<std::size_t, KeptPrefix>& kept, TransferPlan& plan) {
  PackFetch fetch{nullptr, &pack, {}, {}};
  for (const ChangeMember& member : pack.members) {
    const std::size_t* const unit = unitOf.find(member.piece);
    if (unit == nullptr || packOf[*unit] || kept.contains(*unit)) continue;
    const bool named = std::any_of(fetch.changed.begin(), fetch.changed.end(),
                                   [&](const ChangeUse& use) { return use.unit == *unit; });
    if (named) continue;
    const PieceToFetch& piece = plan.pieces[*unit];
    if (const auto fault = changeMemberFault(member, piece.s, extension)) {
      noteOnce(plan.refusedPatches,
               "member " + member.piece.hex().substr(0, 12) + " of pack of changes " + pack.h.hex().substr(0, 12) +
                   " passed over: " + *fault,
               *fault);
      continue;
    }
    ChangeUse use{&member, *unit, piece.s, {}, 0, 0};
    if (const StoredPatch* patch = patchOf(member, extension)) {
      const ManifestFile* owner = ownerOf(units[*unit], owners);
      std::optional<PatchUse> held =
          owner != nullptr ? heldReferences(patch->references, units[*unit], *owner, installed) : std::nullopt;
      if (!held) continue;
      use.references = std::move(held->references);
      use.referenceBytes = held->referenceBytes;
    }
    fetch.changed.push_back(std::move(use));
  }
  return fetch;
}

// The packs of changes worth fetching, each with the members it delivers; each unit is
// given to the first such pack only.
void chooseChangePacks(const std::vector<Unit>& units, const StoreExtension& extension,
                       const InstalledPieces& installed,
                       const std::unordered_map<const Chunk*, const ManifestFile*>& owners,
                       const std::unordered_map<std::size_t, KeptPrefix>& kept, TransferPlan& plan,
                       std::vector<std::optional<std::size_t>>& packOf) {
  DigestTable<std::size_t> unitOf(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) unitOf.insert(*plan.pieces[i].h, i);
  for (const ChangePack& pack : extension.changes) {
    if (const auto fault = changePackFault(pack)) {
      noteOnce(plan.refusedPacks, "pack of changes " + pack.h.hex().substr(0, 12) + " passed over: " + *fault, *fault);
      continue;
    }
    PackFetch fetch = usableMembers(pack, extension, units, unitOf, installed, owners, packOf, kept, plan);
    std::int64_t needed = 0;
    for (const ChangeUse& use : fetch.changed) needed += use.member->s;
    if (fetch.changed.size() < 2 || pack.s > 2 * needed) continue;
    for (const ChangeUse& use : fetch.changed) packOf[use.unit] = plan.packs.size();
    plan.changedPieces += std::ssize(fetch.changed);
    ++plan.changePacks;
    plan.packs.push_back(std::move(fetch));
  }
}

// For each pack worth fetching, its members and the units they deliver; each unit
// is given to the first such pack only.
void choosePacks(const std::vector<Unit>& units, const std::vector<ManifestFile>& files,
                 const StoreExtension& extension, const std::unordered_map<std::size_t, KeptPrefix>& kept,
                 TransferPlan& plan, std::vector<std::optional<std::size_t>>& packOf) {
  DigestTable<std::size_t> fileUnits(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (plan.patchOf(i) != nullptr || kept.contains(i)) continue;  // a patch costs less than any pack
    if (const auto* file = std::get_if<const ManifestFile*>(&units[i])) fileUnits.insert((*file)->h, i);
  }
  for (const Pack& pack : extension.packs) {
    PackFetch fetch{&pack, nullptr, {}, {}};
    std::int64_t members = 0;
    for (const FileRun& run : pack.files) members += run.count;
    fetch.members.reserve(static_cast<std::size_t>(members));
    std::int64_t needed = 0;
    std::size_t neededCount = 0;
    for (const FileRun& run : pack.files) {
      for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
        const ManifestFile& file = files[static_cast<std::size_t>(i)];
        PackMember member{&file, std::nullopt};
        const std::size_t* const unit = fileUnits.find(file.h);
        if (unit != nullptr && !packOf[*unit]) {
          member.unit = *unit;
          packOf[*unit] = plan.packs.size();  // held for now; released below if not worth it
          needed += file.s;
          ++neededCount;
        }
        fetch.members.push_back(member);
      }
    }
    if (neededCount >= 2 && pack.s <= 2 * needed) {
      plan.packedFiles += static_cast<std::int64_t>(neededCount);
      plan.packs.push_back(std::move(fetch));
      continue;
    }
    for (const PackMember& member : fetch.members) {
      if (member.unit) packOf[*member.unit].reset();
    }
  }
}

// What an object of the extension costs over the network, given its digest and size.
using ObjectCost = std::function<std::int64_t(const Digest& object, std::int64_t size)>;

// The order of a transfer's pieces and what each costs, unit by unit: a unit in a pack
// places its pack where its first unit would be, a copy or patch replaces the unit's own
// cost where it is cheaper, and a unit in a pack of changes keeps its own way's cost for
// when the pack fails.
struct UnitPlacing {
  void place(std::size_t i) {
    const bool inChanges = packOf[i] && plan.packs[*packOf[i]].changes != nullptr;
    if (packOf[i] && !inChanges) {
      plan.wire[i] = 0;  // its pack's bytes count for it
      placePack(*packOf[i]);
      return;
    }
    const bool patched = chooseWay(i);
    if (inChanges) {
      // Its own way stays for when the pack fails; until then the pack counts for it.
      alone[i] = plan.wire[i];
      plan.wire[i] = 0;
      placePack(*packOf[i]);
      return;
    }
    if (patched) {
      ++plan.patchCount;
      plan.patchBytes += plan.wire[i];
    } else if (plan.copies[i] != nullptr) {
      ++plan.copyCount;
    }
    plan.order.push_back(i);
  }

  // The unit's own way: a copy where it is smaller, a patch where it beats that. Whether
  // it is patched.
  bool chooseWay(std::size_t i) {
    if (extension && !kept.contains(i)) {
      const auto copy = extension->copies.find(*plan.pieces[i].h);
      if (copy != extension->copies.end() && copy->second.s < plan.pieces[i].s) {
        plan.copies[i] = &copy->second;
        plan.wire[i] = cost(copy->second.h, copy->second.s);
      }
    }
    const PatchUse* patch = plan.patchOf(i);
    const bool patched = patch != nullptr && cost(patch->patch->h, patch->patch->s) < plan.wire[i];
    if (patched) {
      plan.wire[i] = cost(patch->patch->h, patch->patch->s);
    } else {
      plan.patches.erase(i);
    }
    return patched;
  }

  void placePack(std::size_t pack) {
    if (packPlaced[pack]) return;
    packPlaced[pack] = true;
    plan.order.push_back(unitCount + pack);
  }

  void finish() {
    for (PackFetch& fetch : plan.packs) {
      for (ChangeUse& use : fetch.changed) use.alone = alone[use.unit];
    }
  }

  const StoreExtension* const extension;
  const std::unordered_map<std::size_t, KeptPrefix>& kept;
  const ObjectCost& cost;
  const std::vector<std::optional<std::size_t>>& packOf;
  TransferPlan& plan;
  const std::size_t unitCount;
  std::vector<bool> packPlaced;
  std::vector<std::int64_t> alone;  // by unit in a pack of changes: what it costs by its own way
};

}  // namespace

TransferPlan planTransfer(const std::vector<Unit>& units, const std::vector<ManifestFile>& files,
                          const StoreExtension* extension, const InstalledPieces& installed,
                          const std::unordered_map<std::size_t, KeptPrefix>& kept,
                          const std::unordered_map<Digest, KeptPrefix>& keptObjects) {
  // What an object of the extension still costs, its kept first bytes aside.
  const ObjectCost cost = [&](const Digest& object, std::int64_t size) {
    const auto found = keptObjects.find(object);
    return found == keptObjects.end() || found->second.bytes >= size ? size : size - found->second.bytes;
  };
  TransferPlan plan;
  plan.pieces = toFetch(units);
  plan.copies.assign(units.size(), nullptr);
  std::vector<std::optional<std::size_t>> packOf(units.size());
  if (extension && (!extension->patches.empty() || !extension->changes.empty())) {
    const auto owners = chunkOwners(files);
    if (!extension->patches.empty()) choosePatches(units, *extension, installed, owners, kept, plan);
    if (!extension->changes.empty()) chooseChangePacks(units, *extension, installed, owners, kept, plan, packOf);
  }
  if (extension) choosePacks(units, files, *extension, kept, plan, packOf);
  // Exactly as large as they end: a game of many files has hundreds of thousands of pieces.
  plan.pieces.reserve(units.size() + plan.packs.size());
  plan.wire.reserve(units.size() + plan.packs.size());
  for (const PieceToFetch& piece : plan.pieces) plan.wire.push_back(piece.s);
  for (const auto& [unit, prefix] : kept) plan.wire[unit] -= prefix.bytes;
  for (const PackFetch& fetch : plan.packs) {
    std::int64_t bytes = fetch.changes != nullptr ? fetch.changes->decodedSize() : 0;
    if (fetch.pack != nullptr) {
      for (const PackMember& member : fetch.members) bytes += member.file->s;
    }
    plan.pieces.push_back({&fetch.h(), bytes});
    plan.wire.push_back(cost(fetch.h(), fetch.s()));
  }
  plan.order.reserve(units.size() + plan.packs.size());  // pages never written cost nothing
  UnitPlacing placing{extension,
                      kept,
                      cost,
                      packOf,
                      plan,
                      units.size(),
                      std::vector<bool>(plan.packs.size()),
                      std::vector<std::int64_t>(plan.changePacks > 0 ? units.size() : 0)};
  for (std::size_t i = 0; i < units.size(); ++i) placing.place(i);
  placing.finish();
  plan.requests = static_cast<std::int64_t>(plan.order.size());
  for (const std::size_t piece : plan.order) plan.wireTotal += plan.wire[piece];
  return plan;
}

std::vector<PackFetch::Delivery> PackFetch::deliveries() const {
  std::vector<Delivery> units;
  for (const PackMember& member : members) {
    if (member.unit) units.push_back({*member.unit, member.file->s});
  }
  for (const ChangeUse& use : changed) units.push_back({use.unit, use.alone});
  return units;
}

}  // namespace quill
