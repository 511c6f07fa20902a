#include "engine/launcher_error.h"
#include "engine/updater.h"
#include "formats/decode.h"
#include "platform/pause.h"

namespace quill {

Manifest Updater::fetchManifest(std::stop_token stop) {
  HttpRequest request;
  request.url = options_.base.appending("manifest.json");
  request.manifest = true;
  request.maxBody = manifestSizeLimit;

  const auto attempt = [&] {
    const HttpResponse response = session_.get(request, stop);
    received_.add(response.bytes);
    manifestBytes_ += response.bytes;
    if (response.status != 200) throw LauncherError("HTTP " + std::to_string(response.status) + " for manifest.json");
    if (response.truncated) {
      throw LauncherError("manifest.json is larger than " + std::to_string(manifestSizeLimit) + " bytes");
    }
    return decodeManifest(response.body);
  };

  try {
    return attempt();
  } catch (const std::exception&) {
    // The second attempt comes after the pause even when the pause was cut short.
    pauseFor(options_.manifestRetryPause, stop);
  }
  return attempt();
}

}  // namespace quill
