#pragma once

#include <cstdint>

#include "texts/language.h"

namespace quill::LauncherApp {

// The window application: one fixed window drawing a model whose update run starts
// when the window is first shown. Returns when the window is closed or the launcher
// quits itself (after starting the game or a new launcher).
std::int32_t run(Language language);

}  // namespace quill::LauncherApp
