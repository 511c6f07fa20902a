#pragma once

#include <filesystem>

#include "platform/root_folder.h"

namespace quill {

// Removes what a killed run may have left: the temporary copies of the state file, of
// the lock file and of the player's choice, and the launcher download in the root, and a
// self-update's set-aside or staged bundle beside the bundle of `launcherExecutable`,
// with the executable set aside there (Windows) once it no longer runs. Call it holding
// the root's lock: nothing else may be working on the root. Never throws; what cannot go
// is left for the next run.
void clearLeftovers(const RootFolder& root, const std::filesystem::path& launcherExecutable);

}  // namespace quill
