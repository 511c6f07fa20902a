#include "engine/launcher_error.h"
#include "engine/updater.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "platform/pause.h"

namespace quill {
namespace {

// The manifest kept from the last fetch with the validators it came with, in one file:
// "etag <value>\n", "last-modified <value>\n", an empty line, then the manifest's bytes.
struct KeptManifest {
  std::string etag;
  std::string lastModified;
  std::string body;
};

std::string keptText(const HttpResponse& response) {
  return "etag " + response.etag + "\nlast-modified " + response.lastModified + "\n\n" + response.body;
}

std::optional<KeptManifest> keptFrom(std::string text) {
  KeptManifest kept;
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos || !text.starts_with("etag ") ||
      text.compare(first + 1, 14, "last-modified ") != 0 || text.compare(second, 2, "\n\n") != 0) {
    return std::nullopt;
  }
  kept.etag = text.substr(5, first - 5);
  kept.lastModified = text.substr(first + 15, second - first - 15);
  kept.body = text.substr(second + 2);
  return kept;
}

}  // namespace

Manifest Updater::fetchManifest(std::stop_token stop) {
  // A server that still has the manifest kept from the last fetch says so (304) instead
  // of sending it again; only for a kept manifest is any answer but 200 a success.
  std::optional<KeptManifest> kept;
  try {
    kept = keptFrom(readAll(rootFolder().openRegular(keptManifestName).get(), options_.root / keptManifestName));
  } catch (const std::exception&) {
    // None kept, or unreadable: the whole manifest is fetched.
  }
  if (kept && kept->etag.empty() && kept->lastModified.empty()) kept.reset();

  const auto attempt = [&](const BaseUrl& server) {
    HttpRequest request;
    request.url = server.appending("manifest.json");
    request.manifest = true;
    request.maxBody = manifestSizeLimit;
    if (kept) {
      request.ifNoneMatch = kept->etag;
      request.ifModifiedSince = kept->lastModified;
    }
    const HttpResponse response = session_.get(request, stop);
    received_.add(response.transferred);
    manifestBytes_ += response.transferred;
    // A signed manifest is checked as the exact bytes it came as, kept or fresh.
    const auto verified = [&](const std::string& body) {
      if (options_.trustedKeys.empty()) return decodeManifest(body);
      checkSignature(server, body, stop);
      Manifest manifest = decodeManifest(body);
      refuseDowngrade(manifest);
      return manifest;
    };
    if (response.status == 304 && kept) {
      try {
        Manifest manifest = verified(kept->body);
        log("manifest: not modified since it was kept");
        return manifest;
      } catch (const std::exception&) {
        // The kept copy is damaged: the next attempt asks for the whole manifest.
        kept.reset();
        throw;
      }
    }
    if (response.status != 200) throw LauncherError("HTTP " + std::to_string(response.status) + " for manifest.json");
    if (response.truncated) {
      throw LauncherError("manifest.json is larger than " + std::to_string(manifestSizeLimit) + " bytes");
    }
    Manifest manifest = verified(response.body);
    keepManifest(response);
    return manifest;
  };

  const auto twice = [&](const BaseUrl& server) {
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
      log("manifest: " + serverAt(0).text() + " failed (" + error.what() + "); trying " + serverAt(1).text());
    }
  }
}

void Updater::keepManifest(const HttpResponse& response) const {
  try {
    if (response.etag.empty() && response.lastModified.empty()) {
      // Nothing to ask the server with next time.
      rootFolder().remove(keptManifestName);
      return;
    }
    writeFileAtomically(options_.root / keptManifestName, keptText(response));
  } catch (const std::exception& error) {
    // Only a saving: the next run fetches the whole manifest.
    log(std::string("could not keep the manifest: ") + error.what());
  }
}

}  // namespace quill
