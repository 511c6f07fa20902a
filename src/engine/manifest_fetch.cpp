#include <algorithm>

#include "engine/launcher_error.h"
#include "engine/manifest_trust.h"
#include "engine/transfers.h"
#include "formats/decode.h"
#include "formats/store_layout.h"
#include "platform/pause.h"

namespace quill {

Manifest Transfers::fetchManifest(const std::optional<RecordedBuild>& installed, std::stop_token stop) {
  // Both attempts at one server share one time budget: a server that trickles bytes
  // cannot hold the run for longer than that, however it answers.
  HttpRequest request;
  request.manifest = true;
  request.maxBody = options_.manifestSizeLimit;
  std::chrono::steady_clock::time_point endBy;
  // An expiry is checked against the clock as read once here, the same for every attempt.
  const auto now = options_.wallClock();
  const auto attempt = [&](const BaseUrl& server) {
    request.url = server.appending(storeManifest);
    request.endBy = endBy;
    HttpResponse response = getManifestPart(request, stop);
    if (response.status != 200) throw LauncherError("HTTP " + std::to_string(response.status) + " for manifest.json");
    if (response.truncated) {
      throw LauncherError("manifest.json is larger than " + std::to_string(options_.manifestSizeLimit) + " bytes");
    }
    // A signed manifest is checked as the exact bytes it came as.
    if (options_.trustedKeys.empty()) return decodeManifest(response.body);
    checkSignature(server, response.body, endBy, stop);
    Manifest manifest = decodeManifest(response.body);
    options_.manifestTrust.check(manifest, installed, now);
    return manifest;
  };

  const auto twice = [&](const BaseUrl& server) {
    endBy = std::chrono::steady_clock::now() + session_.deadline(request);
    try {
      return attempt(server);
    } catch (const std::exception&) {
      // The second attempt comes after the pause even when the pause was cut short.
      pauseFor(options_.manifestRetryPause, stop);
    }
    return attempt(server);
  };

  // From the first server that gives it; the download starts with the same one.
  for (manifestServer_ = 0;; ++manifestServer_) {
    try {
      return twice(serverAt(0));
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& error) {
      if (manifestServer_ + 1 >= serverCount() || stop.stop_requested()) throw;
      events_.log("manifest: " + serverAt(0).text() + " failed (" + error.what() + "); trying " + serverAt(1).text());
    }
  }
}

}  // namespace quill
