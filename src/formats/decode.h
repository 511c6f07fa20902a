#pragma once

#include <string>
#include <string_view>

#include "formats/format_error.h"
#include "formats/records.h"

namespace quill {

// Both throw FormatError naming the record and key at fault. A manifest whose names
// could escape the install folder, whose digests are not 64 hexadecimal characters,
// or that breaks the rules of checkManifestRules is refused like any other malformed one.
Manifest decodeManifest(std::string_view json);
// The same for a text that is released as soon as it is parsed, so that the text and
// the records are never held at once. With 64 bytes of spare capacity behind the text
// it is parsed where it lies, without a padded copy.
Manifest decodeManifestReleasing(std::string&& json);
InstalledState decodeInstalledState(std::string_view json);

}  // namespace quill
