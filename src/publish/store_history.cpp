/*
 * Reads the manifests a store holds and works out which objects they name. historyEntries lists a
 * channel's build files without opening them, and readManifest turns a path into a StoredManifest,
 * so readEarlierBuilds can pick builds by number and decode just those. The objectsOf overloads
 * turn a manifest or an extension into a map from digest to size, which everyObjectOf joins.
 * Faults in reading or decoding an entry come out as PublishError with the path in it.
 */
#include "publish/store_history.h"

#include <charconv>
#include <exception>
#include <iterator>
#include <optional>
#include <system_error>

#include "formats/decode.h"
#include "formats/store_layout.h"
#include "platform/file_io.h"
#include "publish/publish_error.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

StoredManifest readManifest(const fs::path& path) {
  try {
    const std::string text = readFile(path);
    // Both decoders get the same text, so the records and the extension cannot come from two
    // different states of the file.
    return {path, decodeManifest(text), readStoreExtension(text)};
  } catch (const std::exception& error) {
    throw PublishError("cannot read " + path.string() + ": " + error.what());
  }
}

// The build number of a history entry's name ("12.json"); nothing for other names.
std::optional<std::int64_t> buildOfName(const std::string& name) {
  if (!name.ends_with(".json")) return std::nullopt;
  std::int64_t build = 0;
  const char* end = name.data() + name.size() - 5;
  const auto [stop, error] = std::from_chars(name.data(), end, build);
  // Turning the number back into text lets just one spelling through: "12.json" gives 12, but
  // "012.json" parses to 12 and is refused, so two files cannot claim one build. "12a.json" stops
  // before the end, ".json" has no digits, and a number too large for 64 bits sets the error.
  if (error != std::errc() || stop != end || std::to_string(build) != name.substr(0, name.size() - 5)) {
    return std::nullopt;
  }
  return build;
}

// A channel's history entries by build number.
std::map<std::int64_t, fs::path> historyEntries(const fs::path& store, std::string_view channel) {
  std::map<std::int64_t, fs::path> entries;
  const fs::path folder = store / (channelFolder(channel) + std::string(storeBuilds));
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const auto build = buildOfName(entry.path().filename().string());
    if (build && entry.is_regular_file()) entries.emplace(*build, entry.path());
  }
  // A missing folder is a channel without history and gives an empty map; other faults in opening
  // it must not pass for that.
  if (error && error != std::errc::no_such_file_or_directory) {
    throw PublishError("cannot read " + folder.string() + ": " + error.message());
  }
  return entries;
}

}  // namespace

std::map<std::int64_t, StoredManifest> readHistory(const fs::path& store, std::string_view channel) {
  std::map<std::int64_t, StoredManifest> history;
  for (const auto& [build, path] : historyEntries(store, channel)) history.emplace(build, readManifest(path));
  return history;
}

std::vector<Manifest> readEarlierBuilds(const fs::path& store, std::optional<std::int64_t> except, std::int64_t count,
                                        std::string_view channel) {
  std::vector<Manifest> earlier;
  const std::map<std::int64_t, fs::path> entries = historyEntries(store, channel);
  // The map is sorted by build, so walking it backwards gives the newest first. With builds 3, 5,
  // 7 and 9, `except` 9 and `count` 2, this reads 7 and 5 and never opens 3. An empty `except`
  // equals no build, so nothing is skipped.
  for (auto entry = entries.rbegin(); entry != entries.rend() && std::ssize(earlier) < count; ++entry) {
    if (entry->first != except) earlier.push_back(readManifest(entry->second).manifest);
  }
  return earlier;
}

StoredManifest readCurrentManifest(const fs::path& store, std::string_view channel) {
  return readManifest(store / channelManifest(channel));
}

std::unordered_map<std::string, std::int64_t> objectsOf(const Manifest& manifest) {
  std::unordered_map<std::string, std::int64_t> objects;
  for (const ManifestFile& file : manifest.files) {
    if (!file.c) {
      // Files with the same content share a digest, and emplace keeps the first entry, so the map
      // holds each object once.
      objects.emplace(file.h.hex(), file.s);
      continue;
    }
    for (const Chunk& chunk : *file.c) objects.emplace(chunk.h.hex(), chunk.s);
  }
  if (manifest.launcher) objects.emplace(manifest.launcher->h.hex(), manifest.launcher->s);
  return objects;
}

std::unordered_map<std::string, std::int64_t> objectsOf(const StoreExtension& extension) {
  std::unordered_map<std::string, std::int64_t> objects;
  for (const auto& [piece, copy] : extension.copies) objects.emplace(copy.h.hex(), copy.s);
  for (const Pack& pack : extension.packs) objects.emplace(pack.h.hex(), pack.s);
  for (const auto& [piece, patches] : extension.patches) {
    for (const StoredPatch& patch : patches) objects.emplace(patch.h.hex(), patch.s);
  }
  for (const ChangePack& pack : extension.changes) objects.emplace(pack.h.hex(), pack.s);
  return objects;
}

std::unordered_map<std::string, std::int64_t> everyObjectOf(const StoredManifest& stored) {
  // A partial list would pass for a complete one, so an extension that was ignored for some reason
  // is an error here, unlike a manifest that has none.
  if (!stored.extension.ignored.empty()) {
    throw PublishError("cannot tell the objects of " + stored.path.string() + ": " + stored.extension.ignored);
  }
  std::unordered_map<std::string, std::int64_t> objects = objectsOf(stored.manifest);
  // merge leaves out digests the plain objects already have, so an object named by both counts
  // once.
  if (stored.extension.extension) objects.merge(objectsOf(*stored.extension.extension));
  return objects;
}

}  // namespace quill
