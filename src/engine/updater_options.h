#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/player_choice.h"
#include "net/http_settings.h"
#include "platform/url.h"
#include "texts/language.h"

namespace quill {

// What a launcher with trusted keys asks of a manifest whose signature it has checked,
// so that a server holding old signed manifests can neither freeze players on one nor
// bring an old build back:
//   - a manifest that has expired is refused, and so is one without an expiry when
//     `requireExpiry` is set;
//   - no build below `lowestBuild` is taken, whatever is installed;
//   - no build below the highest one installed here is taken unless it is marked as a
//     rollback, and the mark counts only on a manifest that carries an expiry.
// What the player asks for on a run sets two of them aside: a build the player pinned by
// its number is taken however old and whatever its expiry (the floor holds), and on the
// run where the player changes channel or build any build of the channel may be taken.
// The check itself is checkTrust (engine/sources/trust_check.h).
struct ManifestTrust {
  bool requireExpiry = false;
  std::int64_t lowestBuild = 0;
};

// Everything an update run depends on, gathered by the front end and handed to the
// Updater whole: the engine reads nothing from the process itself. `root` and `base`
// have no defaults; everything else has the product's value and tests shorten the
// pauses.
struct UpdaterOptions {
  static constexpr int defaultParallel = 4;
  static constexpr std::array<std::chrono::milliseconds, 3> defaultRetryDelays{
      std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)};

  std::filesystem::path root;  // the install root; made at the first use
  BaseUrl base;                // the update server
  // Further servers of the same store, tried in turn when the one before fails: for
  // the manifest, and for each unit once its retries on a server are spent.
  std::vector<BaseUrl> mirrors{};
  // Ed25519 public keys (32 bytes each) one of which must have signed the manifest
  // (manifest.json.sig); a signed build below the highest installed one needs the
  // rollback mark. Empty: manifests are taken as they come.
  std::vector<std::vector<std::uint8_t>> trustedKeys{};
  // Where keys are set: what a signed manifest must also satisfy (its expiry, the
  // lowest build taken at all), and the clock its expiry is read against.
  ManifestTrust manifestTrust{};
  std::function<std::chrono::system_clock::time_point()> wallClock = [] { return std::chrono::system_clock::now(); };
  Language language = Language::english;  // of the texts the events carry
  // Every installed file is hashed again, whatever its stamp says, and what differs is
  // repaired by the normal download and install.
  bool verifyAll = false;
  // What an update replaces is kept beneath the root, so the player can go back to the
  // build before without the network: at most this many bytes; none given, as much as the
  // update replaced up to a tenth of the free space; 0 keeps nothing and drops what is kept.
  std::optional<std::int64_t> keepPrevious{};
  // The channel and build the player asks for on this run (player_choice.h).
  ChoiceRequest choice{};
  int launcherVersion = 0;  // of this launcher
  // This launcher was started by the one it replaced: a newer published launcher is
  // then not installed again (no loop when the server lies about versions).
  bool justSelfUpdated = false;
  // This launcher's executable: its bundle is what a self-update replaces.
  std::filesystem::path launcherExecutable{};
  // A package manager owns this launcher's files and alone updates them: a newer
  // published launcher is only logged, and one the build needs is asked of the package.
  bool packageManaged = false;

  // Connections the units (whole files and chunks) are downloaded over: four, as a
  // server's operator expects of one client. Each carries one unit at a time over
  // HTTP/1.1 and many over HTTP/2.
  int parallel = defaultParallel;
  std::array<std::chrono::milliseconds, 3> retryDelays = defaultRetryDelays;  // between attempts at a unit
  std::chrono::milliseconds manifestRetryPause{1000};                         // before the manifest's second attempt
  // A manifest larger than this (decoded) is refused before it is parsed. The launcher
  // takes it from its build setting; a manifest of a million files is about 130 MB.
  std::int64_t manifestSizeLimit = std::int64_t{256} << 20;
  // How often a download reports its progress while bytes arrive and no piece ends.
  std::chrono::milliseconds progressInterval{500};
  // How long a newly unpacked launcher may take to answer "--version".
  std::chrono::milliseconds launcherProbeLimit{10'000};
  HttpSettings http{};
};

}  // namespace quill
