#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "publish/publish_error.h"

namespace quill {

// How far a check has come: objects read so far of those in the store.
struct StoreCheckCounts {
  std::int64_t objectsDone = 0;
  std::int64_t objects = 0;
  std::int64_t bytesDone = 0;
  std::int64_t bytes = 0;
};

struct StoreCheck {
  std::vector<std::string> problems;  // one line each, in a stable order
  std::vector<std::string> notes;     // what could not be checked and is no problem, one line each
  std::int64_t objects = 0;           // objects read
  std::int64_t manifests = 0;         // the channels' manifest.json and history entries read
};

// Checks that a store is whole before players see it: in every channel (the root's and
// each folder of "channels/", which must be a channel's), its manifest.json and every
// history entry decode (and each entry names its own build, each manifest its own
// channel); channels.json lists exactly the channels that have a manifest; every object
// they name is in "files/" with the size they give; every object there is read whole and
// its content has the digest that is its name; with `publicKey`, each manifest's, each
// signed history entry's and the index's signature is its signature (history entries
// without one are a note); a manifest whose expiry has passed by `now` is a problem too. A
// manifest's store extension must be one a launcher uses (readStoreExtension,
// storeExtensionFault), and each of its objects must decode to the pieces it carries
// (ExtensionCheck; patches whose references were pruned are noted instead); plain
// objects are needed all the same.
// Temporary names a cut-short publish left are not objects. Nothing is written.
// Throws PublishError only when the store folder itself cannot be read.
StoreCheck checkStore(const std::filesystem::path& store, const std::optional<std::vector<std::uint8_t>>& publicKey,
                      std::chrono::system_clock::time_point now,
                      const std::function<void(const StoreCheckCounts&)>& progress = {});

// A check that found problems stops what was to follow it (an upload): "the store has 2
// problems", with the problems' lines.
class StoreProblems : public PublishError {
 public:
  explicit StoreProblems(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// The public key in `file`: one base64 line, as keygen writes it. Throws PublishError.
std::vector<std::uint8_t> readPublicKey(const std::filesystem::path& file);

}  // namespace quill
