#include "engine/sources/manifest_source.h"

#include <algorithm>

#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "engine/core/launcher_error.h"
#include "engine/sources/trust_check.h"
#include "formats/decode.h"
#include "formats/store_layout.h"
#include "platform/file_system_facts.h"
#include "platform/pause.h"

namespace quill {
namespace {

constexpr std::int64_t signatureSizeLimit = 4096;

// The player's disk holds names as the system the launcher is built for holds them.
constexpr FileNameRules playersNames = windowsFileNames ? FileNameRules::windows : FileNameRules::posix;

}  // namespace

Manifest ManifestSource::fetchManifest(const std::optional<RecordedBuild>& installed, std::stop_token stop) {
  HttpRequest request;
  request.manifest = true;
  request.maxBody = options_.manifestSizeLimit;
  // An expiry is checked against the clock as read once here, the same for every attempt.
  const auto now = options_.wallClock();
  // From the first server that gives it; the download starts with the same one.
  for (std::size_t server = 0;; ++server) {
    transport_.startWith(server);
    try {
      return fetchTwice(transport_.serverAt(0), request, installed, now, stop);
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& error) {
      if (server + 1 >= transport_.serverCount() || stop.stop_requested()) throw;
      events_.log("manifest: " + transport_.serverAt(0).text() + " failed (" + error.what() + "); trying " +
                  transport_.serverAt(1).text());
    }
  }
}

Manifest ManifestSource::fetchTwice(const BaseUrl& server, HttpRequest& request,
                                    const std::optional<RecordedBuild>& installed,
                                    std::chrono::system_clock::time_point now, std::stop_token stop) {
  // Both attempts at one server share one time budget: a server that trickles bytes
  // cannot hold the run for longer than that, however it answers.
  request.endBy = std::chrono::steady_clock::now() + transport_.session().deadline(request);
  try {
    return fetchOnce(server, request, installed, now, stop);
  } catch (const std::exception&) {
    // The second attempt comes after the pause even when the pause was cut short.
    pauseFor(options_.manifestRetryPause, stop);
  }
  return fetchOnce(server, request, installed, now, stop);
}

Manifest ManifestSource::fetchOnce(const BaseUrl& server, HttpRequest& request,
                                   const std::optional<RecordedBuild>& installed,
                                   std::chrono::system_clock::time_point now, std::stop_token stop) {
  request.url = server.appending(storeManifest);
  HttpResponse response = get(request, stop);
  if (response.status != 200) throw LauncherError("HTTP " + std::to_string(response.status) + " for manifest.json");
  if (response.truncated) {
    throw LauncherError("manifest.json is larger than " + std::to_string(options_.manifestSizeLimit) + " bytes");
  }
  // A signed manifest is checked as the exact bytes it came as.
  if (!options_.trustedKeys.empty()) checkSignature(server, response.body, *request.endBy, stop);
  Manifest manifest = decodeManifest(response.body, playersNames);
  if (!options_.trustedKeys.empty()) checkTrust(options_.manifestTrust, manifest, installed, now);
  extension_ = readStoreExtension(response.body);
  return manifest;
}

void ManifestSource::checkSignature(const BaseUrl& server, std::string_view body,
                                    std::chrono::steady_clock::time_point endBy, std::stop_token stop) {
  HttpRequest request;
  request.url = server.appending(storeSignature);
  request.manifest = true;
  request.maxBody = signatureSizeLimit;
  request.endBy = endBy;
  const HttpResponse response = get(request, stop);
  if (response.status != 200) {
    throw LauncherError("manifest.json refused: no signature (HTTP " + std::to_string(response.status) +
                        " for manifest.json.sig)");
  }
  const auto signature = decodeBase64Line(response.body);
  if (response.truncated || !signature || signature->size() != Ed25519::signatureSize) {
    throw LauncherError("manifest.json refused: its signature is not one base64 Ed25519 signature");
  }
  const std::span message(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  const bool trusted = std::any_of(options_.trustedKeys.begin(), options_.trustedKeys.end(),
                                   [&](const auto& key) { return Ed25519::verify(key, *signature, message); });
  if (!trusted) throw LauncherError("manifest.json refused: not signed by a trusted key");
}

HttpResponse ManifestSource::get(const HttpRequest& request, std::stop_token stop) {
  HttpResponse response = transport_.get(request, stop);
  manifestBytes_ += response.bytes;
  return response;
}

}  // namespace quill
