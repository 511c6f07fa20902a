#pragma once

#include <cstdint>
#include <string>

#include "texts/language.h"

namespace quill {

// The launcher's two modes that need its window: the window application, and the
// window's picture drawn off-screen (--render-ui). Each launcher executable links one
// form: the window's own (window_modes.cpp), or, in a build without the window (Windows
// for now), one error line on standard error and status 2 (no_window_modes.cpp).
// Both run on the main thread and return the process's exit status.
std::int32_t runWindow(Language language);
std::int32_t renderWindow(const std::string& out, const std::string& state, Language language);

}  // namespace quill
