#pragma once

#include <string>

#include "formats/format_error.h"
#include "formats/records.h"

namespace quill {

// installed.json: compact, keys in sorted order, absent optionals left out.
// Throws FormatError for a stamp whose time is not a finite number.
std::string encodeInstalledState(const InstalledState& state);

// manifest.json as the publishing side writes it, by the same rules.
std::string encodeManifest(const Manifest& manifest);

}  // namespace quill
