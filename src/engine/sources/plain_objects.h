#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "engine/sources/object_source.h"
#include "net/transport.h"
#include "platform/temporary_file.h"
#include "texts/texts.h"

namespace quill {

// The store's plain objects: every piece under "files/<h>" on the update servers, its
// body the piece itself. The source every other one falls back to.
//
// Promises: those of ObjectSource; an attempt goes to the server of its turn; a failed
// attempt stands (retries are RetryingSource's). The body is streamed, never held. A
// first attempt asks for the whole object. A target that took up bytes an earlier
// attempt kept asks for the rest only ("Range: bytes=N-", with "If-Range" and the
// entity tag the same server gave for the piece in this run, if any), and takes the
// answer as the rest only when it is 206 with exactly that range of an object of the
// piece's size; a 200 brings the piece whole instead, from its first byte. Any other
// answer to a range (416, another Content-Range, a body longer than the range) starts the
// piece over from its first byte at once, no pause, no retry line; so does a piece that
// does not hash right, as a damaged one (whose retry is RetryingSource's). What a cut
// transfer brought is kept (`keepPart`); what a damaged or refused one brought is not.
// Error pages never reach the target.
// Errors and threads: as ObjectSource; `fetchObject` throws what Transport::get throws.
class PlainObjects : public ObjectSource {
 public:
  PlainObjects(Transport& transport, const Texts& texts) : transport_(transport), texts_(texts) {}

  HttpRequest request(Attempt& attempt) override;
  void conclude(Attempt& attempt, const HttpResponse& response) override;
  std::optional<Attempt::Clock::time_point> retryAt(Attempt& attempt, const std::exception& error) override;
  void keepPart(Attempt& attempt, const std::exception& error) override;

  // The object `files/<h>` from the first server, streamed into `into` (at most
  // `maxBody` bytes kept); its size, when known, sets the transfer's deadline. The
  // response, and the digest of what was written: the caller judges both.
  std::pair<HttpResponse, std::string> fetchObject(const Digest& h, std::int64_t maxBody,
                                                   std::optional<std::int64_t> knownSize, TemporaryFile& into,
                                                   std::stop_token stop = {});

 private:
  Transport& transport_;
  const Texts& texts_;
};

}  // namespace quill
