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
// attempt stands (retries are RetryingSource's). The body is streamed, never held.
// Errors and threads: as ObjectSource; `fetchObject` throws what Transport::get throws.
class PlainObjects : public ObjectSource {
 public:
  PlainObjects(Transport& transport, const Texts& texts) : transport_(transport), texts_(texts) {}

  HttpRequest request(Attempt& attempt) override;
  void conclude(Attempt& attempt, const HttpResponse& response) override;
  std::optional<Attempt::Clock::time_point> retryAt(Attempt&, const std::exception&) override { return std::nullopt; }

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
