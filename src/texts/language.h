#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quill {

enum class Language { english, russian };

// Russian when the "--lang" value is exactly "ru"; any other value means English.
// Without a value the first preferred language decides ("ru…" is Russian, nothing at
// all is English).
Language languageOf(const std::optional<std::string>& langOption, const std::vector<std::string>& preferredLanguages);

}  // namespace quill
