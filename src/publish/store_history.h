#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/records.h"
#include "formats/store_channels.h"
#include "formats/store_extension.h"

namespace quill {

// A manifest the store holds: where it was read, its records and what its text says of
// the store's extension.
struct StoredManifest {
  std::filesystem::path path;
  Manifest manifest;
  StoreExtensionRead extension;
};

// The manifests a channel of the store has published, by build number, read from its
// "builds/". A channel without history has none. Throws PublishError for an entry that
// cannot be read.
std::map<std::int64_t, StoredManifest> readHistory(const std::filesystem::path& store,
                                                   std::string_view channel = defaultChannel);

// The manifests of the `count` newest builds of a channel's history other than `except`,
// newest first. Throws PublishError for one of them that cannot be read.
std::vector<Manifest> readEarlierBuilds(const std::filesystem::path& store, std::optional<std::int64_t> except,
                                        std::int64_t count, std::string_view channel = defaultChannel);

// The manifest a channel's players get now. Throws PublishError when it is missing or
// unreadable.
StoredManifest readCurrentManifest(const std::filesystem::path& store, std::string_view channel = defaultChannel);

// The objects a launcher fetches for a build, by digest with their sizes: every
// unchunked file, every chunk of a chunked file, the launcher archive.
std::unordered_map<std::string, std::int64_t> objectsOf(const Manifest& manifest);

// The objects an extension names, by digest with their sizes: its copies, packs, patches
// and packs of changes (not the references of patches and members: launchers read those
// from their installed game).
std::unordered_map<std::string, std::int64_t> objectsOf(const StoreExtension& extension);

// Every object a manifest of the store names: the plain ones and its extension's. Throws
// PublishError when it has an extension that cannot be read, whose objects are unknown.
std::unordered_map<std::string, std::int64_t> everyObjectOf(const StoredManifest& stored);

}  // namespace quill
