#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/plans/download_plan.h"
#include "engine/staging/work_file.h"
#include "formats/records.h"
#include "platform/root_folder.h"
#include "platform/unique_fd.h"

namespace quill {

// What earlier runs left of their rebuilds in "staging/chunks": work files and the
// ranges and prefixes their records name (see WorkFile). Nothing is trusted before it is
// read again.
//
// Promises: `finished` hands a work file on only once its bytes hash to its digest;
// `find` names a chunk only where the range it reads there hashes to the chunk's digest;
// `keptOf` names the first bytes of a chunk only where they hash as their record says.
// Errors: none of its own; a file or range that cannot be read counts as missing.
// Threads: one at a time.
class EarlierWork {
 public:
  explicit EarlierWork(const RootFolder& root);

  // When the work file of `file` is complete by its record and hashes to `file.h`, it
  // is moved to "staging/files" under its digest (its record removed) and true returned.
  bool finished(const ManifestFile& file);
  // Where a work file holds `chunk`, checked.
  std::optional<StagedChunk> find(const Chunk& chunk);
  // The most first bytes of `chunk` a work file holds, checked, where none holds it whole.
  std::optional<KeptPrefix> keptOf(const Chunk& chunk);

 private:
  // The work file of the file of digest `h`, opened once; nothing when it cannot be.
  const UniqueFd* workFile(const Digest& h);
  bool holds(const UniqueFd& work, const StagedChunk& place, const Chunk& chunk);

  const RootFolder& root_;
  std::unordered_map<Digest, std::vector<RecordedRange>> ranges_;  // by the file's digest
  std::unordered_map<Digest, std::vector<StagedChunk>> places_;    // by the chunk's digest
  // The prefixes records name, with the digest of the file whose work file holds each.
  std::unordered_map<Digest, std::vector<std::pair<Digest, RecordedPrefix>>> prefixes_;  // by the chunk's digest
  std::unordered_map<Digest, std::optional<UniqueFd>> opened_;
};

}  // namespace quill
