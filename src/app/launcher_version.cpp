#include "app/config.h"

namespace quill::Config {

// QUILL_LAUNCHER_VERSION comes from the target that links this file.
const int launcherVersion = QUILL_LAUNCHER_VERSION;

}  // namespace quill::Config
