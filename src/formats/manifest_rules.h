#pragma once

#include "formats/records.h"

namespace quill {

// Longest file name and path a manifest may give; what Linux file systems allow.
inline constexpr std::size_t maxNameBytes = 255;
inline constexpr std::size_t maxPathBytes = 4096;

// Checks that a decoded manifest describes one build that can be installed as it
// stands: no negative sizes and no sums past 64 bits, chunk lists of non-empty chunks that
// add up to their file, every path once and none inside another
// file, names and paths the file system can hold, and no control characters in paths,
// the application name or the version. Throws FormatError naming the first fault.
void checkManifestRules(const Manifest& manifest);

}  // namespace quill
