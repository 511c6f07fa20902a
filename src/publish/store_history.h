#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "formats/records.h"

namespace quill {

// The manifests a store has published, by build number, read from "builds/". A store
// without history has none. Throws PublishError for an entry that cannot be read.
std::map<std::int64_t, Manifest> readHistory(const std::filesystem::path& store);

// The manifest players get now. Throws PublishError when it is missing or unreadable.
Manifest readCurrentManifest(const std::filesystem::path& store);

// The objects a launcher fetches for a build, by digest with their sizes: every
// unchunked file, every chunk of a chunked file, the launcher archive.
std::unordered_map<std::string, std::int64_t> objectsOf(const Manifest& manifest);

}  // namespace quill
