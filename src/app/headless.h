#pragma once

#include <cstdint>

#include "texts/language.h"

namespace quill::Headless {

// The terminal mode: one update run with every status and log line printed, then a
// summary, a result line and the game started unless "--no-launch" is given.
// Returns the process's exit status.
std::int32_t run(Language language);

}  // namespace quill::Headless
