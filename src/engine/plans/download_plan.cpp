#include "engine/plans/download_plan.h"

#include <algorithm>
#include <iterator>

namespace quill {

std::int64_t unitSize(const Unit& unit) {
  return std::visit([](const auto* piece) { return piece->s; }, unit);
}

namespace {

// One shared empty index lets a file without an installed copy be handled by reference like the
// others.
const ChunkIndex noInstalledCopy;

const ChunkIndex& installedCopyOf(const InstalledChunks& installed, const std::string& p) {
  const auto found = installed.find(p);
  return found == installed.end() ? noInstalledCopy : found->second;
}

// A unit to fetch, with what an earlier run kept of it (`prefixes`, by its digest).
void addUnit(DownloadPlan& plan, Unit unit, const std::unordered_map<Digest, KeptPrefix>& prefixes) {
  plan.units.push_back(unit);
  if (prefixes.empty()) return;
  const auto kept = prefixes.find(std::visit([](const auto* piece) { return piece->h; }, unit));
  // A prefix as long as the unit, or longer, is ignored, and the unit is fetched from its start.
  if (kept == prefixes.end() || kept->second.bytes >= unitSize(unit)) return;
  plan.kept.emplace(plan.units.size() - 1, kept->second);
  plan.staged += kept->second.bytes;
}

// The rebuilds of a plan whose units are known, and the bytes the run writes.
void planRebuilds(DownloadPlan& plan, const FileList& todo, const InstalledChunks& installed,
                  const StagedObjects& staged) {
  DigestSet fetched;
  for (const Unit& unit : plan.units) {
    if (const auto* chunk = std::get_if<const Chunk*>(&unit)) fetched.insert((*chunk)->h);
  }
  // Chunks are written into the files they rebuild: those files' bytes count, not theirs.
  for (const Unit& unit : plan.units) {
    if (std::holds_alternative<const ManifestFile*>(unit)) plan.toWrite += unitSize(unit);
  }
  std::vector<Rebuild> waiting;
  DigestSet rebuilt;
  DigestSet placed(todo.size());
  for (std::size_t i = 0; i < todo.size(); ++i) {
    const ManifestFile& file = *todo[i];
    // With three paths of one unchunked 10-byte file to fetch, the unit adds 10 bytes above and
    // the two further paths add 20 here.
    if (!placed.insert(file.h).second) plan.toWrite += file.s;  // install copies it
    if (!file.chunked() || staged.files.contains(file.h)) continue;
    // Paths that share a digest share one rebuild, made with the installed copy of the first such
    // path.
    if (!rebuilt.insert(file.h).second) continue;
    plan.toWrite += file.s;
    Rebuild rebuild{i, piecesOf(file, installedCopyOf(installed, file.p), fetched, staged)};
    const bool atHand = std::none_of(rebuild.pieces.begin(), rebuild.pieces.end(),
                                     [](const Piece& piece) { return piece.source == Piece::Source::fetched; });
    (atHand ? plan.rebuilds : waiting).push_back(std::move(rebuild));
  }
  plan.rebuilds.insert(plan.rebuilds.end(), std::make_move_iterator(waiting.begin()),
                       std::make_move_iterator(waiting.end()));
}

}  // namespace

DownloadPlan planDownload(const FileList& todo, const InstalledChunks& installed, const StagedObjects& staged) {
  DownloadPlan plan;
  DigestSet filesMet(todo.size());
  // A chunk is either secured (fetched or staged) for the whole plan, or so far only
  // reused from one file's installed copy and counted once as reused.
  enum class Mark { secured, reusedOnly };
  DigestTable<Mark> chunksMet;
  for (const ManifestFile* listed : todo) {
    const ManifestFile& file = *listed;
    const bool completed = staged.completed.contains(file.h);
    // A completed file goes on to the chunk loop instead, so that its chunks are marked secured
    // and later files sharing them fetch nothing.
    if (staged.files.contains(file.h) && !completed) {
      plan.staged += file.s;
      continue;
    }
    if (!file.chunked()) {
      if (filesMet.insert(file.h).second) addUnit(plan, &file, staged.objectPrefixes);
      continue;
    }
    const ChunkIndex& installedCopy = installedCopyOf(installed, file.p);
    for (const Chunk& chunk : *file.c) {
      Mark* const met = chunksMet.find(chunk.h);
      if (met != nullptr && *met == Mark::secured) continue;
      // If file A's copy holds a 5-byte chunk and a later file B lacks it, 5 bytes count as reused
      // and 5 are also fetched; with B first, the chunk is already secured and A adds nothing.
      if (installedCopy.contains(chunk.h)) {
        if (met == nullptr) {
          chunksMet.insert(chunk.h, Mark::reusedOnly);
          plan.reused += chunk.s;
        }
        continue;
      }
      *chunksMet.insert(chunk.h, Mark::secured).first = Mark::secured;
      if (completed || staged.chunks.contains(chunk.h)) {
        plan.staged += chunk.s;
      } else {
        addUnit(plan, &chunk, staged.chunkPrefixes);
      }
    }
  }
  for (const Unit& unit : plan.units) plan.total += unitSize(unit);
  // A 100-byte unit with 30 bytes kept leaves 70 in the total; addUnit has already counted the 30
  // as staged.
  for (const auto& [unit, prefix] : plan.kept) plan.total -= prefix.bytes;
  plan.keptObjects = staged.objectPrefixes;
  planRebuilds(plan, todo, installed, staged);
  return plan;
}

std::vector<Piece> piecesOf(const ManifestFile& file, const ChunkIndex& installedCopy, const DigestSet& fetched,
                            const StagedObjects& staged) {
  std::vector<Piece> pieces;
  pieces.reserve(file.c ? file.c->size() : 0);
  // The conditional yields a temporary copy of the chunk list, so pieces must hold digests by
  // value, not pointers into it.
  for (const Chunk& chunk : file.c ? *file.c : std::vector<Chunk>{}) {
    if (const auto found = installedCopy.find(chunk.h); found != installedCopy.end()) {
      pieces.push_back({Piece::Source::installed, chunk.h, chunk.s, found->second});
    } else {
      const auto place = staged.chunks.find(chunk.h);
      if (fetched.contains(chunk.h) || place == staged.chunks.end()) {
        pieces.push_back({Piece::Source::fetched, chunk.h, chunk.s, {}});
      } else {
        pieces.push_back({Piece::Source::staged, chunk.h, chunk.s, {place->second.offset, chunk.s}, place->second});
      }
    }
  }
  return pieces;
}

std::vector<PieceToFetch> toFetch(const std::vector<Unit>& units) {
  std::vector<PieceToFetch> pieces;
  pieces.reserve(units.size());
  for (const Unit& unit : units) {
    // The digest pointer leads into the manifest entry, not into the unit list.
    pieces.push_back({std::visit([](const auto* object) { return &object->h; }, unit), unitSize(unit)});
  }
  return pieces;
}

}  // namespace quill
