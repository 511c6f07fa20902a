#pragma once

#include <cstddef>
#include <string>

#include "formats/records.h"

namespace quill::bench {

// A plausible build of `fileCount` files: nested asset folders, a few executables,
// one large chunked file in every hundred.
Manifest generateManifest(std::size_t fileCount);

// The installed state that would follow an install of the manifest.
InstalledState installedStateFor(const Manifest& manifest);

}  // namespace quill::bench
