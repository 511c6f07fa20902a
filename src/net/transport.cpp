/*
 * Sends single GETs through one session and keeps what is learned along the way: first-byte times
 * and how many streams a server allows. The constructor fits the streams of each connection to the
 * open-file limit that raiseOpenFileLimit reports.
 */
#include "net/transport.h"

#include <algorithm>

#include "net/http_connection.h"
#include "platform/open_file_limit.h"

namespace quill {
namespace {

// Descriptors kept free of pieces in flight: connections, rebuilds, earlier work files.
constexpr std::int64_t sparedDescriptors = 256;

// With 1024 descriptors and 4 connections, (1024 - 256) / 8 gives 96 streams each; a limit below
// the spared 256 still gives 1.
std::size_t streamsWithin(std::int64_t descriptors, int connections) {
  const std::int64_t each = (descriptors - sparedDescriptors) / (2 * std::max(connections, 1));
  return static_cast<std::size_t>(std::clamp<std::int64_t>(each, 1, HttpConnection::streamsAtMost));
}

}  // namespace

Transport::Transport(const HttpSettings& settings, std::vector<BaseUrl> servers, int connections)
    : servers_(std::move(servers)),
      rateLimited_(settings.maxBytesPerSecond > 0),
      session_(settings, &received_),
      streamsPerConnection_(streamsWithin(
          raiseOpenFileLimit(sparedDescriptors +
                             2 * static_cast<std::int64_t>(HttpConnection::streamsAtMost) * std::max(connections, 1)),
          connections)) {}

HttpResponse Transport::get(const HttpRequest& request, std::stop_token stop) {
  HttpResponse response = session_.get(request, stop);
  // A transfer that threw never gets here, so it offers no time.
  firstBytes_.offer(response.firstByte);
  return response;
}

std::optional<std::size_t> Transport::streamLimit() const {
  const std::size_t known = streamLimit_.load();
  return known > 0 ? std::optional(known) : std::nullopt;
}

// Zero reads as not known in streamLimit(), so at least 1 is stored; a later call replaces the
// earlier value.
void Transport::learnStreamLimit(std::size_t streams) { streamLimit_.store(std::max<std::size_t>(streams, 1)); }

// Turns past the last server wrap round to the front of the list.
const BaseUrl& Transport::serverAt(std::size_t turn) const { return servers_[(first_ + turn) % serverCount()]; }

}  // namespace quill
