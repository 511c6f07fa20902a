/*
 * Wraps the HTTP session with a byte count, a server order that wraps around, and two stream
 * figures: a ceiling fixed at construction from the open-file limit, and a limit learned while
 * running.
 */
#include "engine/transport.h"

#include <algorithm>

#include "engine/http_connection.h"
#include "platform/open_file_limit.h"

namespace quill {
namespace {

// Descriptors kept free of pieces in flight: connections, rebuilds, earlier work files.
constexpr std::int64_t sparedDescriptors = 256;

std::size_t streamsWithin(std::int64_t descriptors, int connections) {
  const std::int64_t each = (descriptors - sparedDescriptors) / (2 * std::max(connections, 1));
  return static_cast<std::size_t>(std::clamp<std::int64_t>(each, 1, HttpConnection::streamsAtMost));
}

}  // namespace

Transport::Transport(const UpdaterOptions& options)
    : options_(options),
      session_(options.http),
      streamsPerConnection_(streamsWithin(
          raiseOpenFileLimit(sparedDescriptors + 2 * static_cast<std::int64_t>(HttpConnection::streamsAtMost) *
                                                     std::max(options.parallel, 1)),
          options.parallel)) {}

HttpResponse Transport::get(const HttpRequest& request, std::stop_token stop) {
  HttpResponse response = session_.get(request, stop);
  received_.add(response.bytes);
  return response;
}

std::optional<std::size_t> Transport::streamLimit() const {
  // Loaded once, so the value tested is the value returned even if another thread stores a new one
  // meanwhile.
  const std::size_t known = streamLimit_.load();
  return known > 0 ? std::optional(known) : std::nullopt;
}

// Zero means not known, so a reported 0 is stored as 1 and still counts as learned.
void Transport::learnStreamLimit(std::size_t streams) { streamLimit_.store(std::max<std::size_t>(streams, 1)); }

const BaseUrl& Transport::serverAt(std::size_t turn) const {
  const std::size_t index = (first_ + turn) % serverCount();
  return index == 0 ? options_.base : options_.mirrors[index - 1];
}

}  // namespace quill
