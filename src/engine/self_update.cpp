#include "engine/updater.h"

namespace quill {

// Replacing the running launcher is not built yet: the run goes on with this one.
std::optional<std::int32_t> Updater::selfUpdate(const LauncherInfo&) { return std::nullopt; }

}  // namespace quill
