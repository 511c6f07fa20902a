#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/records.h"
#include "publish/publish_error.h"  // IWYU pragma: export (what its functions throw)

namespace quill {

// The store's extension a publish writes beside the plain objects (docs/store-extension.md):
// compressed copies of whole files and chunks, packs of small files, and patches of the
// pieces that changed against earlier builds of the store's history. With none of them
// (no patches are made without history), the manifest carries no extension and is
// exactly the plain one.
struct ExtensionSettings {
  bool compress = true;  // compressed copies, and packs compressed where that pays
  bool packs = true;
  int level = 3;                                    // zstd's level, 1 to 19
  std::int64_t packSize = std::int64_t{2} << 20;    // a pack closes once it holds this much
  std::int64_t packBelow = std::int64_t{64} << 10;  // files smaller than this go into packs
  bool patches = true;
  std::int64_t patchesFrom = 3;  // how many of the history's newest other builds
  int patchLevel = 9;            // zstd's level for patches, 1 to 19
};

// What to publish: a game's application folder as one build, and optionally a
// launcher archive.
struct PublishRequest {
  std::filesystem::path appDir;
  std::filesystem::path storeDir;
  std::string version;
  std::int64_t build = 0;
  std::optional<std::int64_t> protocol;
  std::optional<std::int64_t> minLauncher;
  std::optional<std::filesystem::path> launcherArchive;
  std::int64_t launcherVersion = 0;
  // A private key (PEM, as keygen writes it): manifest.json.sig is written with the
  // manifest's signature before the manifest is replaced.
  std::optional<std::filesystem::path> signKey;
  // The build deliberately replaces a newer one: recorded in the (signed) manifest.
  bool allowRollback = false;
  // The application folder may differ from the store's current build's: players' game
  // is replaced by another. Without it such a publish is refused.
  bool replaceApp = false;
  // How long the signature counts: the manifest carries its expiry, `now` plus this.
  std::optional<std::chrono::seconds> validFor;
  std::optional<std::chrono::system_clock::time_point> now;  // the clock's when not set
  ExtensionSettings extension;
  // The store channel the build goes into (formats/store_channels.h); the default one
  // is the store's root, as launchers that know no channels read it.
  std::string channel = "default";
};

// How far a publish has come, reported after every file.
struct PublishCounts {
  std::int64_t filesDone = 0;
  std::int64_t files = 0;
  std::int64_t bytesDone = 0;
  std::int64_t bytes = 0;
  std::int64_t newObjects = 0;
};
using PublishProgress = std::function<void(const PublishCounts&)>;

// What the extension a publish wrote holds, and the bytes it saves against the plain
// objects it stands for.
struct ExtensionSummary {
  std::int64_t copies = 0;
  std::int64_t copiesSave = 0;
  std::int64_t packs = 0;
  std::int64_t packedFiles = 0;
  std::int64_t packsSave = 0;
  std::vector<std::int64_t> patchedAgainst;  // the earlier builds patches were made against, newest first
  // Into another channel than the default one: the default channel's builds patches were
  // also made against (newest first; not in patchedAgainst).
  std::vector<std::int64_t> patchedAgainstDefault{};
  std::int64_t patches = 0;
  std::int64_t patchesSave = 0;    // each patch against its piece's copy (or the piece), summed
  std::int64_t changePacks = 0;    // packs of changes, of every earlier build
  std::int64_t changedPieces = 0;  // their members
};

struct PublishSummary {
  Manifest manifest;
  std::optional<ExtensionSummary> extension;  // when the manifest carries one
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t newObjects = 0;
  std::int64_t newBytes = 0;
  bool manifestChanged = false;  // false: the store already published exactly this
};

// Writes the objects players fetch under their digests: each unchunked file whole, each
// chunk of a chunked file (whose whole object no launcher asks for), the launcher
// archive; objects already there with the right size are skipped. With the extension,
// its compressed copies, packs and patches too, made on the threads that read the
// pieces (patches against the newest `patchesFrom` other builds of the channel's
// history and, into another channel, of the default channel's, whose manifests are read
// first: one that cannot be read is a PublishError). Then the build's history entry and
// its signature, the manifest's signature and, last, the channel's manifest.json (with
// the extension), so that a client never sees a manifest whose objects are missing; then
// the channel index (channels.json) where the store has channels. Files that already
// hold the same text are left alone. One publish (or prune, or upload) works on a store
// at a time. Refused with a PublishError, nothing written: a folder that is not an
// application bundle (listBuild), one whose name is not the channel's current build's
// unless `replaceApp`, and a store whose file system lacks the room for what the publish
// writes (ObjectStore; no pending object is left then).
PublishSummary publish(const PublishRequest& request, const PublishProgress& progress = {});

// Renews the current build's signature of a channel, or of every channel (the default
// one first): its manifest.json with a new expiry (`now` plus `validFor`), and nothing
// else changed (its extension kept), signed again, into the history entry and its
// signature, the manifest's signature and the manifest, in that order; then the channel
// index is signed again. Returns the manifests written, in that order. Throws
// PublishError (nothing written) for a store without a manifest (of the channel asked
// for), a manifest whose extension cannot be read (it would be lost), or a key that
// cannot sign.
struct ResignRequest {
  std::filesystem::path store;
  std::filesystem::path signKey;
  std::chrono::seconds validFor{};
  std::optional<std::chrono::system_clock::time_point> now;  // the clock's when not set
  std::optional<std::string> channel{};                      // every channel when not set
};
std::vector<Manifest> resign(const ResignRequest& request);

// Writes a new Ed25519 key pair: the private key to `keyFile` (PEM, mode 0600) and the
// public key to `keyFile` + ".pub" (one base64 line), never over existing files. The
// folders on the way that are missing are made, mode 0700.
// Returns the public key's base64 text. Throws PublishError.
std::string generateSigningKey(const std::filesystem::path& keyFile);

}  // namespace quill
