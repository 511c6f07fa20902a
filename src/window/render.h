#pragma once

#include <cstdint>
#include <string>

#include "texts/language.h"

namespace quill::Render {

// Draws the window in one of its preset states ("checking", "downloading", "error",
// "offline"; anything else is "ready") into a 1280 × 760 PNG at `out`, without an
// update run. Prints one line; returns 0 on success and 1 on failure. Needs a
// QApplication (the offscreen platform serves).
std::int32_t run(const std::string& out, const std::string& state, Language language);

}  // namespace quill::Render
