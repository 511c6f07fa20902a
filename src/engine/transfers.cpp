/*
 * Sends requests through one shared HTTP session and adds their body bytes to the received count.
 * How many streams a connection may carry is settled once, at construction, from the open-file
 * limit. An object is written and hashed in one pass, and its status and digest are left for the
 * caller to judge.
 */
#include "engine/transfers.h"

#include <algorithm>

#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "engine/launcher_error.h"
#include "formats/store_layout.h"
#include "engine/http_connection.h"
#include "platform/open_file_limit.h"

namespace quill {

namespace {

// Descriptors kept free of units in flight: connections, rebuilds, the files held back.
constexpr std::int64_t sparedDescriptors = 256;

// Each stream takes two descriptors, so 1280 of them over 4 connections give (1280 - 256) / 8 =
// 128, before the cap. With 256 or fewer the signed result is zero or negative and becomes 1, so a
// connection can still carry something.
std::size_t streamsWithin(std::int64_t descriptors, int connections) {
  const std::int64_t each = (descriptors - sparedDescriptors) / (2 * std::max(connections, 1));
  return static_cast<std::size_t>(std::clamp<std::int64_t>(each, 1, HttpConnection::streamsAtMost));
}

}  // namespace

// The limit asked for is the inverse of `streamsWithin`: exactly enough for every connection to
// reach `streamsAtMost`. A lower result shrinks each connection's share.
Transfers::Transfers(const UpdaterOptions& options, const Texts& texts, const StagingArea& staging,
                     const EventSink& events)
    : options_(options),
      texts_(texts),
      staging_(staging),
      events_(events),
      session_(options.http),
      streamsPerConnection_(streamsWithin(
          raiseOpenFileLimit(sparedDescriptors + 2 * static_cast<std::int64_t>(HttpConnection::streamsAtMost) *
                                                     std::max(options.parallel, 1)),
          options.parallel)) {}

const BaseUrl& Transfers::serverAt(std::size_t turn) const {
  // With two mirrors and `manifestServer_` at 2, turns 0, 1 and 2 give indexes 2, 0 and 1: the
  // second mirror, the base, the first mirror.
  const std::size_t index = (manifestServer_ + turn) % serverCount();
  return index == 0 ? options_.base : options_.mirrors[index - 1];
}

std::pair<HttpResponse, std::string> Transfers::fetchObject(const Digest& h, std::int64_t maxBody,
                                                            std::optional<std::int64_t> knownSize,
                                                            TemporaryFile& into, std::stop_token stop) {
  return fetchObjectFrom(serverAt(0), h, maxBody, knownSize, into, stop);
}

std::pair<HttpResponse, std::string> Transfers::fetchObjectFrom(const BaseUrl& server, const Digest& h,
                                                                std::int64_t maxBody,
                                                                std::optional<std::int64_t> knownSize,
                                                                TemporaryFile& into, std::stop_token stop) {
  // The body goes straight to the file and the digest is computed as it arrives:
  // memory stays small whatever the object's size.
  Sha256 digest;
  HttpRequest request;
  request.url = server.appending(storeObject(h));
  request.maxBody = maxBody;
  request.expectedSize = knownSize;
  request.onData = [&](const char* data, std::size_t length) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data), length);
    digest.update(bytes);
    into.write(bytes);
  };
  HttpResponse response = session_.get(request, stop);
  // Reached only when `get` returns, so a request that throws adds nothing to the count.
  received_.add(response.bytes);
  return {std::move(response), encodeHex(digest.finish())};
}

HttpResponse Transfers::getManifestPart(const HttpRequest& request, std::stop_token stop) {
  HttpResponse response = session_.get(request, stop);
  received_.add(response.bytes);
  // A plain integer, unlike `received_`: manifest parts must be fetched before transfers run on
  // several threads.
  manifestBytes_ += response.bytes;
  return response;
}

}  // namespace quill
