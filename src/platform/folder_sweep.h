#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

namespace quill {

// Removes every entry below an open folder whose path relative to it ("a/b", given
// `relative` for the folder itself, "" at the top) is not in `keep`, links, FIFOs and
// devices included (nothing is followed), then every folder left empty below it.
// Returns how many entries it removed; one it could not remove counts all the same.
// Never throws for one entry: what cannot be opened or removed is passed over.
std::int64_t sweepStrays(int folder, const std::string& relative, const std::unordered_set<std::string>& keep);

}  // namespace quill
