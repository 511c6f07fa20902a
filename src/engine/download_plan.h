#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "chunking/local_chunk_index.h"
#include "formats/records.h"

namespace quill {

// One thing to download: a whole file or one chunk.
using Unit = std::variant<ManifestFile, Chunk>;

std::int64_t unitSize(const Unit& unit);

// What an earlier run left in staging and was found intact, by digest.
struct StagedObjects {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> chunks;
};

// The chunk index of each file's installed copy, by the file's path; a file without
// an installed copy has none.
using InstalledChunks = std::unordered_map<std::string, ChunkIndex>;

// What a download fetches, in order, and where the other bytes come from.
struct DownloadPlan {
  std::vector<Unit> units;
  std::int64_t total = 0;   // bytes of the units
  std::int64_t reused = 0;  // bytes of chunks taken from installed copies
  std::int64_t staged = 0;  // bytes already staged

  bool operator==(const DownloadPlan&) const = default;
};

// Plans the download of `todo` (in its order): a staged file needs nothing; an
// unchunked file is fetched whole once per digest; a chunk is fetched once per digest
// unless its own file's installed copy holds it or it is staged. A chunk that one file
// reuses from its installed copy is still fetched for a file whose copy lacks it.
// A pure function: the inputs are gathered by the caller.
DownloadPlan planDownload(const std::vector<ManifestFile>& todo, const InstalledChunks& installed,
                          const StagedObjects& staged);

}  // namespace quill
