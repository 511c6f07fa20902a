/*
 * Works out which files and chunks a download must fetch and how many bytes staging and installed
 * copies spare it. One pass over the files fills the units and the counts, with two records of
 * digests already met keeping repeats out, and the total is summed from the finished units.
 */
#include "engine/download_plan.h"

namespace quill {

std::int64_t unitSize(const Unit& unit) {
  return std::visit([](const auto& piece) { return piece.s; }, unit);
}

DownloadPlan planDownload(const std::vector<ManifestFile>& todo, const InstalledChunks& installed,
                          const StagedObjects& staged) {
  DownloadPlan plan;
  std::unordered_set<std::string> filesMet;
  // A chunk is either secured (fetched or staged) for the whole plan, or so far only
  // reused from one file's installed copy and counted once as reused.
  enum class Mark { secured, reusedOnly };
  std::unordered_map<std::string, Mark> chunksMet;
  static const ChunkIndex none;
  for (const ManifestFile& file : todo) {
    if (staged.files.contains(file.h)) {
      plan.staged += file.s;
      continue;
    }
    if (!file.chunked()) {
      if (filesMet.insert(file.h).second) plan.units.emplace_back(file);
      continue;
    }
    const auto found = installed.find(file.p);
    // Both branches are const lvalues, so the reference binds without copying an index.
    const ChunkIndex& installedCopy = found == installed.end() ? none : found->second;
    for (const Chunk& chunk : *file.c) {
      const auto met = chunksMet.find(chunk.h);
      if (met != chunksMet.end() && met->second == Mark::secured) continue;
      if (installedCopy.contains(chunk.h)) {
        if (met == chunksMet.end()) {
          chunksMet.emplace(chunk.h, Mark::reusedOnly);
          plan.reused += chunk.s;
        }
        continue;
      }
      // Overwrites a reusedOnly mark. If file A reuses a chunk, B lacks it and C lacks it too, B
      // queues it and C skips it.
      chunksMet.insert_or_assign(chunk.h, Mark::secured);
      if (staged.chunks.contains(chunk.h)) {
        plan.staged += chunk.s;
      } else {
        plan.units.emplace_back(chunk);
      }
    }
  }
  for (const Unit& unit : plan.units) plan.total += unitSize(unit);
  return plan;
}

}  // namespace quill
