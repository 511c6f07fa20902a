#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "engine/core/event_sink.h"
#include "engine/updater_options.h"
#include "formats/recorded_build.h"
#include "formats/records.h"
#include "formats/store_extension.h"
#include "net/http_session.h"
#include "net/transport.h"
#include "platform/url.h"

namespace quill {

// Where the build to install comes from: manifest.json fetched from the update servers,
// its signature checked and the trust rules applied.
//
// Promises: the manifest comes from the first server that gives it whole (twice at most
// per server, a pause between, both attempts within one time budget), decoded under the
// file name rules of the system the launcher is built for (on Windows, a manifest of names
// Windows cannot hold as given is refused like any malformed one); with
// trusted keys, manifest.json.sig from the same server must sign its exact bytes, and a
// build below the highest one `installed` names is refused unless marked as a rollback
// (ManifestTrust). The transport then starts every transfer at that server.
// Errors: TransportError, LauncherError (an HTTP status, a manifest too large, a refused
// signature or build), FormatError (a manifest that does not decode), Cancelled.
// Threads: the run's thread, before any piece is fetched.
class ManifestSource {
 public:
  ManifestSource(Transport& transport, const UpdaterOptions& options, const EventSink& events)
      : transport_(transport), options_(options), events_(events) {}

  Manifest fetchManifest(const std::optional<RecordedBuild>& installed, std::stop_token stop = {});
  // Body bytes of the manifest and its signature received so far (counted by the
  // transport too).
  std::int64_t manifestBytes() const { return manifestBytes_; }
  // The store's extension as the manifest fetched last gives it (read, not yet checked
  // against the manifest; a malformed one never fails the fetch).
  const StoreExtensionRead& extension() const { return extension_; }

 private:
  // Both attempts at one server.
  Manifest fetchTwice(const BaseUrl& server, HttpRequest& request, const std::optional<RecordedBuild>& installed,
                      std::chrono::system_clock::time_point now, std::stop_token stop);
  Manifest fetchOnce(const BaseUrl& server, HttpRequest& request, const std::optional<RecordedBuild>& installed,
                     std::chrono::system_clock::time_point now, std::stop_token stop);
  // The manifest's signature from `server` checked against `body` (LauncherError).
  void checkSignature(const BaseUrl& server, std::string_view body, std::chrono::steady_clock::time_point endBy,
                      std::stop_token stop);
  HttpResponse get(const HttpRequest& request, std::stop_token stop);

  Transport& transport_;
  const UpdaterOptions& options_;
  const EventSink& events_;
  std::int64_t manifestBytes_ = 0;
  StoreExtensionRead extension_;
};

}  // namespace quill
