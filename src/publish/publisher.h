#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "formats/records.h"

namespace quill {

// What to publish: a game's application folder as one build, and optionally a
// launcher archive.
struct PublishRequest {
  std::filesystem::path appDir;
  std::filesystem::path storeDir;
  std::string version;
  std::int64_t build = 0;
  std::optional<std::int64_t> protocol;
  std::optional<std::int64_t> minLauncher;
  std::optional<std::filesystem::path> launcherArchive;
  std::int64_t launcherVersion = 0;
};

struct PublishSummary {
  Manifest manifest;
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t newObjects = 0;
  std::int64_t newBytes = 0;
};

// A build that cannot be published as it stands (a link or device in it, an
// unreadable file, a name the launcher would refuse). Nothing is published then.
class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes every whole file, chunk and the launcher archive to the store under its
// digest (skipping objects already there with the right size), then manifest.json
// last, so a client never sees a manifest whose objects are missing.
PublishSummary publish(const PublishRequest& request);

}  // namespace quill
