#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "formats/recorded_build.h"

namespace quill {

// What a launcher with trusted keys asks of a manifest whose signature it has checked,
// so that a server holding old signed manifests can neither freeze players on one nor
// bring an old build back:
//   - a manifest that has expired (`expires` at or before `now`) is refused, and so is
//     one without an expiry when `requireExpiry` is set;
//   - no build below `lowestBuild` is taken, whatever is installed;
//   - no build below the highest one installed here is taken unless it is marked as a
//     rollback, and the mark counts only on a manifest that carries an expiry.
// A clock far behind lets an expired manifest through: the player's own risk.
//
// Errors: LauncherError "manifest.json refused: …", which the run treats like a
// manifest that cannot be fetched. Threads: a plain function.
struct ManifestTrust {
  bool requireExpiry = false;
  std::int64_t lowestBuild = 0;

  void check(const Manifest& manifest, const std::optional<RecordedBuild>& installed,
             std::chrono::system_clock::time_point now) const;
};

// The highest build `installed` names: its own or the highest recorded, whichever is more.
std::int64_t highestBuildOf(const RecordedBuild& installed);

}  // namespace quill
