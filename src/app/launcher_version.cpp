#include "app/config.h"
#include "build_settings.h"

namespace quill::Config {

// QUILL_LAUNCHER_VERSION comes from the target that links this file, and so may
// QUILL_LAUNCHER_TRUSTED_KEYS (a test launcher's own key); else the build setting's keys.
const int launcherVersion = QUILL_LAUNCHER_VERSION;
#ifdef QUILL_LAUNCHER_TRUSTED_KEYS
const std::string_view trustedKeysSetting = QUILL_LAUNCHER_TRUSTED_KEYS;
#else
const std::string_view trustedKeysSetting = QUILL_TRUSTED_KEYS;
#endif

}  // namespace quill::Config
