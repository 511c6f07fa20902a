#pragma once

#include <cstdint>

namespace quill {

// What a launcher with trusted keys asks of a manifest whose signature it has checked,
// so that a server holding old signed manifests can neither freeze players on one nor
// bring an old build back:
//   - a manifest that has expired is refused, and so is one without an expiry when
//     `requireExpiry` is set;
//   - no build below `lowestBuild` is taken, whatever is installed;
//   - no build below the highest one installed here is taken unless it is marked as a
//     rollback, and the mark counts only on a manifest that carries an expiry.
// The check itself is checkTrust (engine/sources/trust_check.h).
struct ManifestTrust {
  bool requireExpiry = false;
  std::int64_t lowestBuild = 0;
};

}  // namespace quill
