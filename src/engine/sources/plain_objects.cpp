#include "engine/sources/plain_objects.h"

#include "crypto/hex.h"
#include "engine/core/launcher_error.h"
#include "formats/store_layout.h"

namespace quill {

HttpRequest PlainObjects::request(Attempt& attempt) {
  HttpRequest request;
  request.url = transport_.serverAt(attempt.turn).appending(storeObject(attempt.h));
  request.maxBody = attempt.s;
  request.expectedSize = attempt.s;
  request.onData = [&attempt](const char* data, std::size_t length) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data), length);
    attempt.digest.update(bytes);
    attempt.target->write(bytes);
    attempt.written += static_cast<std::int64_t>(length);
  };
  return request;
}

void PlainObjects::conclude(Attempt& attempt, const HttpResponse& response) {
  if (response.status != 200) throw LauncherError("HTTP " + std::to_string(response.status));
  if (response.truncated || attempt.written != attempt.s || encodeHex(attempt.digest.finish()) != attempt.h) {
    throw LauncherError(texts_.arrivedDamaged());
  }
  attempt.target->keep();
}

std::pair<HttpResponse, std::string> PlainObjects::fetchObject(const Digest& h, std::int64_t maxBody,
                                                               std::optional<std::int64_t> knownSize,
                                                               TemporaryFile& into, std::stop_token stop) {
  // The body goes straight to the file and the digest is computed as it arrives:
  // memory stays small whatever the object's size.
  Sha256 digest;
  HttpRequest request;
  request.url = transport_.serverAt(0).appending(storeObject(h));
  request.maxBody = maxBody;
  request.expectedSize = knownSize;
  request.onData = [&](const char* data, std::size_t length) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data), length);
    digest.update(bytes);
    into.write(bytes);
  };
  HttpResponse response = transport_.get(request, stop);
  return {std::move(response), encodeHex(digest.finish())};
}

}  // namespace quill
