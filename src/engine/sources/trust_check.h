#pragma once

#include <chrono>
#include <optional>

#include "engine/updater_options.h"
#include "formats/recorded_build.h"

namespace quill {

// Refuses a signed manifest that `trust` does not allow (see ManifestTrust): one that
// has expired (`expires` at or before `now`) or lacks an expiry it needs, one below the
// lowest build, and one below the highest build `installed` names without a rollback
// mark that carries an expiry. A clock far behind lets an expired manifest through: the
// player's own risk.
//
// Errors: LauncherError "manifest.json refused: …", which the run treats like a
// manifest that cannot be fetched. Threads: a plain function.
void checkTrust(const ManifestTrust& trust, const Manifest& manifest, const std::optional<RecordedBuild>& installed,
                std::chrono::system_clock::time_point now);

}  // namespace quill
