#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/digest.h"

namespace quill {

// One content-defined piece of a large file.
struct Chunk {
  Digest h;  // digest of the chunk, also its name in the content store
  std::int64_t s = 0;
  bool operator==(const Chunk&) const = default;
};

// One file of a build; `p` is relative to the game's application folder.
struct ManifestFile {
  std::string p;
  std::int64_t s = 0;
  Digest h;
  std::optional<bool> x;                // executable
  std::optional<std::vector<Chunk>> c;  // present and non-empty: a chunked file
  bool operator==(const ManifestFile&) const = default;

  bool executable() const { return x.value_or(false); }
  bool chunked() const { return c && !c->empty(); }
};

// Files of a manifest, referred to where they lie: the manifest outlives the list.
using FileList = std::vector<const ManifestFile*>;

inline FileList listOf(const std::vector<ManifestFile>& files) {
  FileList list;
  list.reserve(files.size());
  for (const ManifestFile& file : files) list.push_back(&file);
  return list;
}

// The newest launcher the server offers.
struct LauncherInfo {
  std::int64_t v = 0;
  Digest h;
  std::int64_t s = 0;
  bool operator==(const LauncherInfo&) const = default;
};

// One build, as manifest.json describes it.
struct Manifest {
  std::string version;
  std::int64_t build = 0;
  std::optional<std::int64_t> protocolVersion;
  std::string app;
  std::optional<std::int64_t> min_launcher;
  std::vector<ManifestFile> files;
  std::optional<LauncherInfo> launcher;
  // The publisher means this build to replace a newer one ("rollback"); launchers that
  // verify signatures refuse a lower build without it. Older launchers ignore it.
  std::optional<bool> rollback{};
  // When the publisher's signature on this manifest stops counting ("expires", written
  // as UTC text): seconds since 1970-01-01T00:00:00Z. Launchers with trusted keys refuse
  // it from then on; older launchers ignore it.
  std::optional<std::int64_t> expires{};
  // The store channel this build was published into ("channel"), signed with the rest
  // so that one channel's manifest cannot be handed out as another's; absent for the
  // default channel. Older launchers ignore it.
  std::optional<std::string> channel{};
  bool operator==(const Manifest&) const = default;
};

// What the launcher last saw of an installed file it knows to be intact.
struct Stamp {
  Digest h;
  std::int64_t s = 0;
  double m = 0;  // modification time; compared for exact equality
  bool operator==(const Stamp&) const = default;
};

// The content of installed.json. Stamps are keyed by `p`, kept in the order they are written.
struct InstalledState {
  Manifest manifest;
  std::map<std::string, Stamp> stamps;
  // The highest build a launcher that verifies signatures has installed here
  // ("highest_build"); a signed lower build needs the rollback mark.
  std::optional<std::int64_t> highestBuild{};
  bool operator==(const InstalledState&) const = default;
};

// The channels a store offers besides the default one (channels.json), each once.
struct ChannelIndex {
  std::vector<std::string> channels;
  bool operator==(const ChannelIndex&) const = default;
};

// What the player chose for an install root (choice.json): a channel other than the
// default one, and a build to stay on instead of the channel's newest.
struct PlayerChoice {
  std::optional<std::string> channel;
  std::optional<std::int64_t> build;
  bool operator==(const PlayerChoice&) const = default;
};

}  // namespace quill
