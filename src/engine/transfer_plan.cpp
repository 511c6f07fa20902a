/*
 * Plans which requests bring the wanted units: each unit by itself, through a smaller copy, or
 * inside a pack of whole files. Units and packs share one index space in `pieces` and `wire`, with
 * pack p at `units.size() + p`. `choosePacks` claims units in `packOf` first, and `planTransfer`
 * then walks the units to build the order and totals.
 */
#include "engine/transfer_plan.h"

#include <unordered_map>

namespace quill {
namespace {

// For each pack worth fetching, its members and the units they deliver; each unit
// is given to the first such pack only.
void choosePacks(const std::vector<Unit>& units, const std::vector<ManifestFile>& files,
                 const StoreExtension& extension, TransferPlan& plan, std::vector<std::optional<std::size_t>>& packOf) {
  std::unordered_map<Digest, std::size_t> fileUnits;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Chunk units are skipped, so no pack claims them.
    if (const auto* file = std::get_if<const ManifestFile*>(&units[i])) fileUnits.try_emplace((*file)->h, i);
  }
  for (const Pack& pack : extension.packs) {
    PackFetch fetch{&pack, {}};
    std::int64_t needed = 0;
    std::size_t neededCount = 0;
    for (const FileRun& run : pack.files) {
      for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
        const ManifestFile& file = files[static_cast<std::size_t>(i)];
        PackMember member{&file, std::nullopt};
        const auto unit = fileUnits.find(file.h);
        // A file already claimed, by an earlier pack or earlier in this one, stays a member
        // without a unit and adds nothing to `needed`.
        if (unit != fileUnits.end() && !packOf[unit->second]) {
          member.unit = unit->second;
          packOf[unit->second] = plan.packs.size();  // held for now; released below if not worth it
          needed += file.s;
          ++neededCount;
        }
        fetch.members.push_back(member);
      }
    }
    // With 100 needed bytes in two files, a pack of 200 is taken and one of 201 is not.
    if (neededCount >= 2 && pack.s <= 2 * needed) {
      plan.packedFiles += static_cast<std::int64_t>(neededCount);
      plan.packs.push_back(std::move(fetch));
      continue;
    }
    // Releasing the claims lets a later pack take these units.
    for (const PackMember& member : fetch.members) {
      if (member.unit) packOf[*member.unit].reset();
    }
  }
}

}  // namespace

TransferPlan planTransfer(const std::vector<Unit>& units, const std::vector<ManifestFile>& files,
                          const StoreExtension* extension) {
  TransferPlan plan;
  plan.pieces = toFetch(units);
  plan.copies.assign(units.size(), nullptr);
  plan.wire.reserve(units.size());
  for (const PieceToFetch& piece : plan.pieces) plan.wire.push_back(piece.s);
  std::vector<std::optional<std::size_t>> packOf(units.size());
  if (extension) choosePacks(units, files, *extension, plan, packOf);
  for (const PackFetch& fetch : plan.packs) {
    std::int64_t bytes = 0;
    // Counts every member, needed or not, while `wire` gets the pack's own size.
    for (const PackMember& member : fetch.members) bytes += member.file->s;
    plan.pieces.push_back({fetch.pack->h, bytes});
    plan.wire.push_back(fetch.pack->s);
  }
  std::vector<bool> packPlaced(plan.packs.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (packOf[i]) {
      plan.wire[i] = 0;  // its pack's bytes count for it
      // A pack is placed where its first unit stood. With five units, and units 1 and 3 in pack 0,
      // the order is 0, 5, 2, 4: four requests.
      if (packPlaced[*packOf[i]]) continue;
      packPlaced[*packOf[i]] = true;
      plan.order.push_back(units.size() + *packOf[i]);
      continue;
    }
    if (extension) {
      const auto copy = extension->copies.find(plan.pieces[i].h);
      if (copy != extension->copies.end() && copy->second.s < plan.pieces[i].s) {
        // Points into `extension`, which must therefore outlive the plan.
        plan.copies[i] = &copy->second;
        plan.wire[i] = copy->second.s;
        ++plan.copyCount;
      }
    }
    plan.order.push_back(i);
  }
  plan.requests = static_cast<std::int64_t>(plan.order.size());
  for (const std::size_t piece : plan.order) plan.wireTotal += plan.wire[piece];
  return plan;
}

}  // namespace quill
