#pragma once

#include <string>
#include <vector>

namespace quill {

// Russian when "--lang" is followed by exactly "ru"; any other value means English.
// Without a usable "--lang" the first preferred language decides ("ru…" is Russian,
// nothing at all is English).
bool choosesRussian(const std::vector<std::string>& arguments, const std::vector<std::string>& preferredLanguages);

// The choice for this process, made once at the first call.
bool processUsesRussian();

}  // namespace quill
