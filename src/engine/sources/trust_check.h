#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "engine/core/run_choice.h"
#include "engine/updater_options.h"
#include "formats/recorded_build.h"
#include "formats/store_layout.h"

namespace quill {

// Refuses a signed manifest that `trust` does not allow (see ManifestTrust): one that
// has expired (`expires` at or before `now`) or lacks an expiry it needs, one below the
// lowest build, and one below the highest build `installed` names without a rollback
// mark that carries an expiry. A clock far behind lets an expired manifest through: the
// player's own risk. What the player chose sets two rules aside (`choice`): a pinned
// build is taken whatever its expiry and however old, and on the run where the player
// asks for another channel or build no rollback mark is needed. The floor always holds.
//
// Errors: LauncherError "<name> refused: …" (`name`: the manifest's place in the store),
// which the run treats like a manifest that cannot be fetched. Threads: a plain function.
void checkTrust(const ManifestTrust& trust, const Manifest& manifest, const std::optional<RecordedBuild>& installed,
                std::chrono::system_clock::time_point now, const RunChoice& choice = {},
                std::string_view name = storeManifest);

// Refuses a manifest, signed or not, that is not what the run asked for: of another
// channel than `choice`'s (a manifest of the default channel names none), or, pinned,
// of another build. Errors: LauncherError "<name> refused: …". Threads: a plain function.
void checkChoice(const Manifest& manifest, const RunChoice& choice, std::string_view name = storeManifest);

}  // namespace quill
