#include "engine/sources/plain_objects.h"

#include <stdexcept>
#include <system_error>

#include "crypto/hex.h"
#include "engine/core/launcher_error.h"
#include "formats/store_layout.h"
#include "net/range_answer.h"

namespace quill {

namespace {

// An answer to a range that is not the rest of the piece: the piece starts over.
class RangeRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the body of an answer goes, from its head: a 200 is the piece from its first
// byte (a range answered whole: what was kept no longer counts), a 206 the rest of it
// when it says so exactly, anything else an error page for `conclude` to judge.
void judgeHead(Attempt& attempt, const HttpResponse& head) {
  if (head.status == 200) {
    if (attempt.from > 0) {
      attempt.target->discardKept();
      attempt.written = 0;
      attempt.digest = Sha256();
      attempt.from = 0;
    }
  } else if (head.status == 206 && attempt.from > 0) {
    if (parseContentRange(head.contentRange) != ContentRange{attempt.from, attempt.s - 1, attempt.s}) {
      attempt.body = Attempt::Body::spoilt;
      throw RangeRefused("the rest came as \"" + head.contentRange + "\"");
    }
  } else {
    attempt.body = Attempt::Body::errorPage;
    return;
  }
  attempt.body = Attempt::Body::piece;
  // A weak tag cannot vouch for bytes.
  if (isStrongEntityTag(head.entityTag)) {
    attempt.entityTag = head.entityTag;
    attempt.taggedTurn = attempt.turn;
  }
}

}  // namespace

HttpRequest PlainObjects::request(Attempt& attempt) {
  // A new target may go on from what an earlier attempt kept of the piece.
  if (attempt.written == 0) attempt.written = attempt.target->resume(attempt.digest);
  attempt.from = attempt.written;
  attempt.body = Attempt::Body::unjudged;
  HttpRequest request;
  request.url = transport_.serverAt(attempt.turn).appending(storeObject(attempt.h));
  // A 200 brings the piece whole, even to a range.
  request.maxBody = attempt.s;
  request.expectedSize = attempt.s;
  if (attempt.from > 0) {
    request.rangeFrom = attempt.from;
    if (!attempt.entityTag.empty() && attempt.taggedTurn == attempt.turn) request.ifRange = attempt.entityTag;
  }
  request.onHead = [&attempt](const HttpResponse& head) { judgeHead(attempt, head); };
  request.onData = [&attempt](const char* data, std::size_t length) {
    if (attempt.body != Attempt::Body::piece) return;
    if (static_cast<std::int64_t>(length) > attempt.s - attempt.written) {
      attempt.body = Attempt::Body::spoilt;
      throw RangeRefused("longer than its range");
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data), length);
    attempt.digest.update(bytes);
    attempt.target->write(bytes);
    attempt.written += static_cast<std::int64_t>(length);
  };
  return request;
}

void PlainObjects::conclude(Attempt& attempt, const HttpResponse& response) {
  if (response.bytes == 0) judgeHead(attempt, response);  // no body: no head was judged
  if (attempt.from > 0 && response.status == 416) {
    attempt.body = Attempt::Body::spoilt;
    throw RangeRefused("HTTP 416");
  }
  if (attempt.body != Attempt::Body::piece) throw LauncherError("HTTP " + std::to_string(response.status));
  attempt.body = Attempt::Body::judged;
  if (response.truncated || attempt.written != attempt.s || encodeHex(attempt.digest.finish()) != attempt.h) {
    attempt.body = Attempt::Body::spoilt;
    throw LauncherError(texts_.arrivedDamaged());
  }
  attempt.target->keep();
}

std::optional<Attempt::Clock::time_point> PlainObjects::retryAt(Attempt&, const std::exception& error) {
  if (dynamic_cast<const RangeRefused*>(&error) != nullptr) return Attempt::Clock::now();
  return std::nullopt;
}

void PlainObjects::keepPart(Attempt& attempt, const std::exception&) {
  if (!attempt.target || attempt.body == Attempt::Body::judged) return;
  if (attempt.body == Attempt::Body::spoilt) {
    attempt.target->discardKept();
  } else if (attempt.written > 0 && attempt.written < attempt.s) {
    attempt.target->keepPart(attempt.written, attempt.digest);
  } else if (attempt.body == Attempt::Body::piece && attempt.written == attempt.s &&
             Digest(attempt.digest.soFar()) == attempt.h) {
    // Whole, but stopped before its answer was judged: kept as any whole piece is.
    try {
      attempt.target->keep();
    } catch (const std::system_error&) {
      // Fetched again.
    }
  }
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
