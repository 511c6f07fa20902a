#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// Removes every entry below an open folder whose path relative to it ("a/b", given
// `relative` for the folder itself, "" at the top) is not in `keep` (sorted: a game of
// many files keeps a view of each path, not a copy), links, FIFOs and
// devices included (nothing is followed), then every folder left empty below it.
// Returns how many entries it removed; one it could not remove counts all the same.
// Never throws for one entry: what cannot be opened or removed is passed over. On
// Windows a file in use is passed over at once, not waited for.
std::int64_t sweepStrays(int folder, const std::string& relative, const std::vector<std::string_view>& keep);

}  // namespace quill
