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

// What a prune keeps and drops of one channel's history.
struct ChannelPrune {
  std::string channel;
  std::vector<std::int64_t> keptBuilds;     // the newest `keep` and the current one
  std::vector<std::int64_t> droppedBuilds;  // history entries removed
};

struct PruneSummary {
  std::vector<std::int64_t> keptBuilds;     // of the default channel: the newest `keep` and the current one
  std::vector<std::int64_t> droppedBuilds;  // of the default channel: history entries removed
  std::int64_t objects = 0;                 // objects removed
  std::int64_t bytes = 0;
  std::vector<PrunedObject> removed;     // the objects, by digest
  std::vector<ChannelPrune> channels{};  // the store's other channels, in name order
};

// Removes the objects that, in no channel of the store, either the newest `keep` builds
// of its history or its current manifest use (their extensions' objects included), and
// the history entries (with their signatures) of the builds a channel can no longer
// serve. Names that are not objects are left alone. Throws PublishError (nothing is
// removed then) when the store has no readable manifest, a history or a channel that
// cannot be read, or a kept build has an extension that cannot be read.
PruneSummary prune(const PruneRequest& request);

}  // namespace quill
