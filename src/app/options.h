#pragma once

#include <span>

#include "platform/known_options.h"

namespace quill {

// The options of quillmoor-launcher.
std::span<const KnownOption> launcherOptions();

}  // namespace quill
