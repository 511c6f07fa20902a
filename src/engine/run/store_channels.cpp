/*
 * Asks the store's servers in turn for the channel index and returns the names from the first one
 * whose answer passes the status, size and signature checks. storeChannels makes a transport for
 * this call alone and walks the servers; channelsFrom does one server's fetch and throws on a
 * failure, which is what moves the loop on.
 */
#include "engine/store_channels.h"

#include <chrono>
#include <cstdint>

#include "engine/core/launcher_error.h"
#include "engine/run/engine_parts.h"
#include "engine/sources/signature_check.h"
#include "formats/decode.h"
#include "formats/store_channels.h"
#include "net/transport.h"

namespace quill {
namespace {

// A list of short names: far more than any store has, far less than a manifest.
constexpr std::int64_t indexSizeLimit = std::int64_t{64} << 10;

std::vector<std::string> channelsFrom(Transport& transport, const BaseUrl& server, const UpdaterOptions& options,
                                      std::stop_token stop) {
  HttpRequest request;
  request.url = server.appending(storeChannelIndex);
  request.manifest = true;
  request.maxBody = indexSizeLimit;
  request.endBy = std::chrono::steady_clock::now() + transport.session().deadline(request);
  const HttpResponse response = transport.get(request, stop);
  // A 404 is an answer, not a failure: the list is empty and no further server is asked.
  if (response.status == 404) return {};
  const std::string name(storeChannelIndex);
  if (response.status != 200) throw LauncherError("HTTP " + std::to_string(response.status) + " for " + name);
  if (response.truncated) throw LauncherError(name + " is larger than " + std::to_string(indexSizeLimit) + " bytes");
  // Checked over the raw body before it is decoded, and under the list's own deadline, so it gets
  // only the time the fetch has left.
  if (!options.trustedKeys.empty()) {
    std::int64_t counted = 0;
    checkSignatureOf(transport, server, name, response.body, options.trustedKeys, *request.endBy, stop, counted);
  }
  return decodeChannelIndex(response.body).channels;
}

}  // namespace

std::vector<std::string> storeChannels(const UpdaterOptions& options, std::stop_token stop) {
  Transport transport(options.http, serversOf(options), 1);
  // From the first server that answers; the others are copies of the same store.
  for (std::size_t server = 0;; ++server) {
    try {
      return channelsFrom(transport, transport.serverAt(server), options, stop);
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception&) {
      // The last server's error reaches the caller: with two servers, a failure at 0 goes on (1 >=
      // 2 is false) and one at 1 is thrown.
      if (server + 1 >= transport.serverCount() || stop.stop_requested()) throw;
    }
  }
}

}  // namespace quill
