#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quill {

struct PruneRequest {
  std::filesystem::path store;
  std::int64_t keep = 1;  // how many of the newest builds stay servable
  bool dryRun = false;    // only say what would go
};

// An object a prune removes (or, dry, would remove).
struct PrunedObject {
  std::string digest;  // its name in "files/"
  std::int64_t size = 0;
};

struct PruneSummary {
  std::vector<std::int64_t> keptBuilds;     // the newest `keep` and the current one
  std::vector<std::int64_t> droppedBuilds;  // history entries removed
  std::int64_t objects = 0;                 // objects removed
  std::int64_t bytes = 0;
  std::vector<PrunedObject> removed;  // the objects, by digest
};

// Removes the objects that neither the newest `keep` builds of the history nor the
// current manifest use (their extensions' objects included), and the history entries of
// the builds that can no longer be served. Names that are not objects are left alone.
// Throws PublishError (nothing is removed then) when the store has no readable manifest
// or history, or a kept build has an extension that cannot be read.
PruneSummary prune(const PruneRequest& request);

}  // namespace quill
