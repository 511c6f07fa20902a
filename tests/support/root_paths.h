#pragma once

#include <filesystem>

#include "engine/core/root_places.h"
#include "engine/run/update_run.h"
#include "engine/updater.h"
#include "formats/records.h"

namespace quill::testing {

// Where the engine keeps things beneath one install root, as paths a test reads and
// writes by.
struct RootPaths {
  std::filesystem::path root;

  std::filesystem::path statePath() const { return root / RootPlaces::stateName; }
  std::filesystem::path gameDir() const { return root / RootPlaces::gameName; }
  std::filesystem::path stagingDir() const { return root / RootPlaces::stagingName; }
  std::filesystem::path stagedFiles() const { return root / RootPlaces::stagedFilesName; }
  std::filesystem::path stagedChunks() const { return root / RootPlaces::stagedChunksName; }
  std::filesystem::path appDir(const Manifest& manifest) const { return root / RootPlaces::appName(manifest); }
};

// Those of an updater's root.
inline RootPaths pathsOf(const Updater& updater) { return RootPaths{runOf(updater).options.root}; }

}  // namespace quill::testing
