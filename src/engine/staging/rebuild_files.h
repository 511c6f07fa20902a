#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/plans/download_plan.h"
#include "engine/staging/kept_bytes.h"
#include "engine/staging/staging_area.h"
#include "engine/staging/unit_target.h"
#include "engine/staging/work_file.h"
#include "formats/records.h"

namespace quill {

// The work files of one download's rebuilds (see WorkFile), and where their pieces come
// from: the places each fetched chunk is to fill, and the earlier runs' work files that
// staged pieces and the kept first bytes of chunks are copied from.
//
// Promises: every earlier file a staged piece or a kept prefix names is opened before
// any new work file can replace it by name; a rebuild's work file is made once, at its
// first use, and the kept first bytes of the chunks it fetches are copied in and
// recorded at once, so that a run cut again keeps them; a fetched chunk is written as it
// arrives into the first place the plan gives it, going on from its kept bytes (what
// its target takes up, re-read and checked, and keeps when cut again), and is copied to
// the others (and recorded at each) by `spread`, once.
// Errors: std::system_error from the file system (but for kept bytes that cannot be
// copied: their chunk starts afresh); LauncherError for a chunk that no rebuild takes.
// Threads: every method may run on several threads at once.
class RebuildFiles {
 public:
  // For `plan`'s rebuilds; the kept first bytes of its chunks (`plan.kept`) go into the
  // work files as they are made.
  RebuildFiles(const StagingArea& staging, const FileList& todo, const DownloadPlan& plan);

  // The work file of the plan's rebuild of that index.
  std::shared_ptr<WorkFile> of(std::size_t rebuild);
  // The earlier file that holds a staged piece, open for reading.
  int earlier(const StagedChunk& place) const;
  // Where an attempt at fetched chunk `chunk` (piece `piece` of `kept`) writes its
  // bytes: its first place.
  std::unique_ptr<UnitTarget> target(const Chunk& chunk, KeptParts& kept, std::size_t piece);
  // Chunk `chunk` has arrived in its first place: copied to every other place.
  void spread(const Chunk& chunk);
  // The rebuild of that index did not match: its work file goes, and its chunks are
  // forgotten by every record in staging, so that they are fetched again. Errors are
  // ignored. Only once no fetch or rebuild can still write.
  void discard(std::size_t rebuild);

 private:
  struct Spot {
    std::size_t rebuild;
    std::int64_t offset;
  };
  // A fetched chunk whose first bytes an earlier run kept, and where it goes first.
  struct KeptChunk {
    const Chunk* chunk;
    std::int64_t offset;
    const KeptPrefix* prefix;
  };
  const std::vector<Spot>& spotsOf(const Digest& h) const;
  // The kept bytes of chunks whose first place is in `work`, copied in and recorded.
  void copyKept(std::size_t rebuild, WorkFile& work) const;

  const StagingArea& staging_;
  const FileList& todo_;
  const std::vector<Rebuild>& rebuilds_;
  const UniqueFd chunksFolder_;
  std::unordered_map<Digest, std::vector<Spot>> spots_;             // by the chunk's digest
  std::unordered_map<std::string, UniqueFd> earlier_;               // by the name beneath the root
  std::unordered_map<std::size_t, std::vector<KeptChunk>> keptIn_;  // by rebuild
  std::mutex mutex_;
  std::vector<std::shared_ptr<WorkFile>> made_;  // by rebuild
};

}  // namespace quill
