#pragma once

#include "texts/texts.h"

namespace quill::testing {

// The texts of the tests' runs and windows, which are all in English.
inline constexpr Texts english{Language::english};

}  // namespace quill::testing
