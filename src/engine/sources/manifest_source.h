#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "engine/core/event_sink.h"
#include "engine/core/run_choice.h"
#include "engine/updater_options.h"
#include "formats/recorded_build.h"
#include "formats/records.h"
#include "formats/store_extension.h"
#include "net/http_session.h"
#include "net/transport.h"
#include "platform/url.h"

namespace quill {

// Where the build to install comes from: the manifest of the run's choice fetched from
// the update servers, its signature checked and the trust rules applied. The default
// channel's newest build is "manifest.json"; another channel's, or a pinned build, lies
// where formats/store_channels.h puts it.
//
// Promises: the manifest comes from the first server that gives it whole (twice at most
// per server, a pause between, both attempts within one time budget), decoded under the
// file name rules of the system the launcher is built for (on Windows, a manifest of names
// Windows cannot hold as given is refused like any malformed one), and is the channel's
// (and the pinned build, when one is); with trusted keys, "<its name>.sig" from the same
// server must sign its exact bytes, and the rules of ManifestTrust hold, as `choice`
// leaves them (checkTrust). The transport then starts every transfer at that server.
// Errors: TransportError, LauncherError (an HTTP status, a manifest too large, a refused
// signature or build; of Kind::missingChoice when the last server answers 404 for a
// channel or pinned build, which the store then does not have), FormatError (a manifest
// that does not decode), Cancelled. Threads: the run's thread, before any piece is fetched.
class ManifestSource {
 public:
  ManifestSource(Transport& transport, const UpdaterOptions& options, const EventSink& events)
      : transport_(transport), options_(options), events_(events) {}

  Manifest fetchManifest(const std::optional<RecordedBuild>& installed, std::stop_token stop = {}) {
    return fetchManifest(installed, RunChoice{}, stop);
  }
  Manifest fetchManifest(const std::optional<RecordedBuild>& installed, const RunChoice& choice,
                         std::stop_token stop = {});
  // Body bytes of the manifest and its signature received so far (counted by the
  // transport too).
  std::int64_t manifestBytes() const { return manifestBytes_; }
  // The store's extension as the manifest fetched last gives it (read, not yet checked
  // against the manifest; a malformed one never fails the fetch).
  const StoreExtensionRead& extension() const { return extension_; }

 private:
  // What one fetch asks for and is checked against.
  struct Wanted {
    const std::optional<RecordedBuild>& installed;
    const RunChoice& choice;
    std::string name;  // where the manifest lies in the store
    std::chrono::system_clock::time_point now;
  };
  // Both attempts at one server.
  Manifest fetchTwice(const BaseUrl& server, HttpRequest& request, const Wanted& wanted, std::stop_token stop);
  Manifest fetchOnce(const BaseUrl& server, HttpRequest& request, const Wanted& wanted, std::stop_token stop);
  HttpResponse get(const HttpRequest& request, std::stop_token stop);

  Transport& transport_;
  const UpdaterOptions& options_;
  const EventSink& events_;
  std::int64_t manifestBytes_ = 0;
  StoreExtensionRead extension_;
};

}  // namespace quill
