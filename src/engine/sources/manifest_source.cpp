#include "engine/sources/manifest_source.h"

#include "engine/core/launcher_error.h"
#include "engine/sources/signature_check.h"
#include "engine/sources/trust_check.h"
#include "formats/decode.h"
#include "formats/store_channels.h"
#include "formats/store_layout.h"
#include "platform/file_system_facts.h"
#include "platform/pause.h"

namespace quill {
namespace {

// Where the manifest of `choice` lies in the store.
std::string manifestName(const RunChoice& choice) {
  if (choice.pinned) return channelHistoryEntry(choice.channel, *choice.pinned);
  return channelManifest(choice.channel);
}

// The player's disk holds names as the system the launcher is built for holds them.
constexpr FileNameRules playersNames = windowsFileNames ? FileNameRules::windows : FileNameRules::posix;

}  // namespace

Manifest ManifestSource::fetchManifest(const std::optional<RecordedBuild>& installed, const RunChoice& choice,
                                       std::stop_token stop) {
  HttpRequest request;
  request.manifest = true;
  request.maxBody = options_.manifestSizeLimit;
  // An expiry is checked against the clock as read once here, the same for every attempt.
  const Wanted wanted{installed, choice, manifestName(choice), options_.wallClock()};
  // From the first server that gives it; the download starts with the same one.
  for (std::size_t server = 0;; ++server) {
    transport_.startWith(server);
    try {
      return fetchTwice(transport_.serverAt(0), request, wanted, stop);
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& error) {
      if (server + 1 >= transport_.serverCount() || stop.stop_requested()) throw;
      events_.log("manifest: " + transport_.serverAt(0).text() + " failed (" + error.what() + "); trying " +
                  transport_.serverAt(1).text());
    }
  }
}

Manifest ManifestSource::fetchTwice(const BaseUrl& server, HttpRequest& request, const Wanted& wanted,
                                    std::stop_token stop) {
  // Both attempts at one server share one time budget: a server that trickles bytes
  // cannot hold the run for longer than that, however it answers.
  request.endBy = std::chrono::steady_clock::now() + transport_.session().deadline(request);
  try {
    return fetchOnce(server, request, wanted, stop);
  } catch (const std::exception&) {
    // The second attempt comes after the pause even when the pause was cut short.
    pauseFor(options_.manifestRetryPause, stop);
  }
  return fetchOnce(server, request, wanted, stop);
}

Manifest ManifestSource::fetchOnce(const BaseUrl& server, HttpRequest& request, const Wanted& wanted,
                                   std::stop_token stop) {
  const std::string& name = wanted.name;
  request.url = server.appending(name);
  HttpResponse response = get(request, stop);
  if (response.status != 200) {
    const std::string status = "HTTP " + std::to_string(response.status) + " for " + name;
    if (response.status == 404 && !wanted.choice.followsDefault()) {
      // A store answers so for a channel or a build it does not have.
      const std::string build = wanted.choice.pinned ? "build " + std::to_string(*wanted.choice.pinned) + " of " : "";
      throw LauncherError("the store has no " + build + channelShown(wanted.choice.channel) + " (" + status + ")",
                          LauncherError::Kind::missingChoice);
    }
    throw LauncherError(status);
  }
  if (response.truncated) {
    throw LauncherError(name + " is larger than " + std::to_string(options_.manifestSizeLimit) + " bytes");
  }
  // A signed manifest is checked as the exact bytes it came as.
  const bool keys = !options_.trustedKeys.empty();
  if (keys) {
    checkSignatureOf(transport_, server, name, response.body, options_.trustedKeys, *request.endBy, stop,
                     manifestBytes_);
  }
  Manifest manifest = decodeManifest(response.body, playersNames);
  checkChoice(manifest, wanted.choice, name);
  if (keys) checkTrust(options_.manifestTrust, manifest, wanted.installed, wanted.now, wanted.choice, name);
  extension_ = readStoreExtension(response.body);
  return manifest;
}

HttpResponse ManifestSource::get(const HttpRequest& request, std::stop_token stop) {
  HttpResponse response = transport_.get(request, stop);
  manifestBytes_ += response.bytes;
  return response;
}

}  // namespace quill
