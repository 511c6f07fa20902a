#pragma once

#include <cstdint>
#include <string>

#include "texts/texts.h"

namespace quill {

// A byte count as the English log shows it ("12.3 MB"), whatever the player's language.
inline std::string logMegabytes(std::int64_t bytes) { return Texts(Language::english).mb(bytes); }

}  // namespace quill
