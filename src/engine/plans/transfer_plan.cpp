#include "engine/plans/transfer_plan.h"

#include <unordered_map>
#include <unordered_set>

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

// The references of `patch` as the installed game holds them, or nothing.
std::optional<PatchUse> heldReferences(const StoredPatch& patch, const Unit& unit, const ManifestFile& owner,
                                       const InstalledPieces& installed) {
  PatchUse use{&patch, {}, 0};
  const std::string path = installed.app + "/" + owner.p;
  if (std::holds_alternative<const ManifestFile*>(unit)) {
    const auto earlier = installed.files.find(owner.p);
    if (patch.references.size() != 1 || earlier == installed.files.end() || earlier->second.h != patch.references[0]) {
      return std::nullopt;
    }
    use.references.push_back({path, 0, earlier->second.s, earlier->second});
    use.referenceBytes = earlier->second.s;
  } else {
    const auto index = installed.chunks.find(owner.p);
    if (index == installed.chunks.end()) return std::nullopt;
    for (const Digest& reference : patch.references) {
      const auto span = index->second.find(reference);
      if (span == index->second.end()) return std::nullopt;
      use.references.push_back({path, span->second.offset, span->second.length, std::nullopt});
      use.referenceBytes += span->second.length;
    }
  }
  if (use.referenceBytes > largestPatchReferences) return std::nullopt;
  return use;
}

// What is wrong with a patch as it stands, whatever the installed game holds.
std::optional<std::string> patchFault(const StoredPatch& patch, const PieceToFetch& piece) {
  constexpr std::size_t mostReferences = 16;
  if (piece.s > largestCarriedPiece) return "its piece is larger than " + std::to_string(largestCarriedPiece) + " bytes";
  if (patch.s <= 0 || patch.s >= piece.s) return "not smaller than its piece";
  if (patch.references.empty()) return "it has no references";
  if (patch.references.size() > mostReferences) return "it has more than 16 references";
  std::unordered_set<Digest> seen;
  for (const Digest& reference : patch.references) {
    if (reference == *piece.h) return "it refers to its own piece";
    if (!seen.insert(reference).second) return "it names a reference twice";
  }
  return std::nullopt;
}

void noteRefused(TransferPlan& plan, const PieceToFetch& piece, const std::string& fault) {
  const std::string line = "patch of " + piece.h->hex().substr(0, 12) + " passed over: " + fault;
  for (const std::string& noted : plan.refusedPatches) {
    if (noted.ends_with(": " + fault)) return;
  }
  plan.refusedPatches.push_back(line);
}

// The smallest patch of each unit whose references are held.
void choosePatches(const std::vector<Unit>& units, const std::vector<ManifestFile>& files,
                   const StoreExtension& extension, const InstalledPieces& installed, TransferPlan& plan) {
  if (extension.patches.empty()) return;
  const auto owners = chunkOwners(files);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto found = extension.patches.find(*plan.pieces[i].h);
    if (found == extension.patches.end()) continue;
    const ManifestFile* owner = nullptr;
    if (const auto* file = std::get_if<const ManifestFile*>(&units[i])) {
      owner = *file;
    } else if (const auto at = owners.find(std::get<const Chunk*>(units[i])); at != owners.end()) {
      owner = at->second;
    }
    if (owner == nullptr) continue;
    for (const StoredPatch& patch : found->second) {
      if (const auto fault = patchFault(patch, plan.pieces[i])) {
        noteRefused(plan, plan.pieces[i], *fault);
        continue;
      }
      if (const PatchUse* chosen = plan.patchOf(i); chosen != nullptr && chosen->patch->s <= patch.s) continue;
      if (auto use = heldReferences(patch, units[i], *owner, installed)) plan.patches.insert_or_assign(i, std::move(*use));
    }
  }
}

// For each pack worth fetching, its members and the units they deliver; each unit
// is given to the first such pack only.
void choosePacks(const std::vector<Unit>& units, const std::vector<ManifestFile>& files,
                 const StoreExtension& extension, TransferPlan& plan, std::vector<std::optional<std::size_t>>& packOf) {
  DigestTable<std::size_t> fileUnits(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (plan.patchOf(i) != nullptr) continue;  // a patch costs less than any pack
    if (const auto* file = std::get_if<const ManifestFile*>(&units[i])) fileUnits.insert((*file)->h, i);
  }
  for (const Pack& pack : extension.packs) {
    PackFetch fetch{&pack, {}};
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

}  // namespace

TransferPlan planTransfer(const std::vector<Unit>& units, const std::vector<ManifestFile>& files,
                          const StoreExtension* extension, const InstalledPieces& installed) {
  TransferPlan plan;
  plan.pieces = toFetch(units);
  plan.copies.assign(units.size(), nullptr);
  std::vector<std::optional<std::size_t>> packOf(units.size());
  if (extension) choosePatches(units, files, *extension, installed, plan);
  if (extension) choosePacks(units, files, *extension, plan, packOf);
  // Exactly as large as they end: a game of many files has hundreds of thousands of pieces.
  plan.pieces.reserve(units.size() + plan.packs.size());
  plan.wire.reserve(units.size() + plan.packs.size());
  for (const PieceToFetch& piece : plan.pieces) plan.wire.push_back(piece.s);
  for (const PackFetch& fetch : plan.packs) {
    std::int64_t bytes = 0;
    for (const PackMember& member : fetch.members) bytes += member.file->s;
    plan.pieces.push_back({&fetch.pack->h, bytes});
    plan.wire.push_back(fetch.pack->s);
  }
  std::vector<bool> packPlaced(plan.packs.size());
  plan.order.reserve(units.size() + plan.packs.size());  // pages never written cost nothing
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (packOf[i]) {
      plan.wire[i] = 0;  // its pack's bytes count for it
      if (packPlaced[*packOf[i]]) continue;
      packPlaced[*packOf[i]] = true;
      plan.order.push_back(units.size() + *packOf[i]);
      continue;
    }
    if (extension) {
      const auto copy = extension->copies.find(*plan.pieces[i].h);
      if (copy != extension->copies.end() && copy->second.s < plan.pieces[i].s) {
        plan.copies[i] = &copy->second;
        plan.wire[i] = copy->second.s;
      }
    }
    // A patch only where it beats what the piece would cost otherwise.
    if (const PatchUse* patch = plan.patchOf(i); patch != nullptr && patch->patch->s < plan.wire[i]) {
      plan.wire[i] = patch->patch->s;
      ++plan.patchCount;
      plan.patchBytes += plan.wire[i];
    } else {
      plan.patches.erase(i);
      if (plan.copies[i] != nullptr) ++plan.copyCount;
    }
    plan.order.push_back(i);
  }
  plan.requests = static_cast<std::int64_t>(plan.order.size());
  for (const std::size_t piece : plan.order) plan.wireTotal += plan.wire[piece];
  return plan;
}

}  // namespace quill
