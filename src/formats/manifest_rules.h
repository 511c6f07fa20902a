#pragma once

#include "formats/records.h"
#include "formats/windows_names.h"

namespace quill {

// Longest file name and path a manifest may give; what Linux file systems allow.
inline constexpr std::size_t maxNameBytes = 255;
inline constexpr std::size_t maxPathBytes = 4096;

// Checks that a decoded manifest describes one build that can be installed as it
// stands: no negative sizes and no sums past 64 bits, chunk lists of non-empty chunks that
// add up to their file, every path once and none inside another
// file, names and paths the file system can hold, and no control characters in paths,
// the application name or the version. Under Windows' rules, also no name Windows cannot
// hold (windowsNameFault) in a path or the application name, and no two paths Windows
// would put at one place (windowsNameClashes); each is refused in the form of the other
// faults of a path. Throws FormatError naming the first fault.
void checkManifestRules(const Manifest& manifest, FileNameRules names = FileNameRules::posix);

}  // namespace quill
