#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "crypto/digest.h"
#include "crypto/sha256.h"
#include "engine/plans/download_plan.h"
#include "engine/staging/unit_target.h"
#include "net/http_session.h"

namespace quill {

// What a source keeps of its own for one attempt (a decoder, say), dropped with it.
struct AttemptState {
  virtual ~AttemptState() = default;
};

// One attempt at a piece of the store, as a connection carries it: which piece, which
// try, and what has arrived of it so far.
struct Attempt {
  using Clock = std::chrono::steady_clock;

  Attempt(std::size_t at, const PieceToFetch& piece) : index(at), h(*piece.h), s(piece.s) {}

  const std::size_t index;  // in the list being fetched
  const Digest& h;          // the piece's digest and size, from the manifest
  const std::int64_t s;
  std::size_t turn = 0;                 // of the servers, in the order the transport tries them
  std::size_t retry = 1;                // the number of the next retry on this server
  Clock::time_point due{};              // when a retry may start
  std::unique_ptr<UnitTarget> target;   // where this attempt's bytes go
  std::int64_t written = 0;             // bytes of the piece that arrived (or that it went on from)
  std::int64_t received = 0;            // body bytes this attempt's transfer brought, as they crossed
  Sha256 digest;                        // of those bytes
  unsigned declined = 0;                // ways an added source gave up on for this piece (its own bits)
  std::unique_ptr<AttemptState> state;  // the source's own, for this attempt
  // Which connection carries it: the attempts of one share its line, perhaps in turn.
  const void* connection = nullptr;
  // A plain object's attempt: where its request starts (a range above 0), what its
  // answer's body is, and the entity tag the server of `taggedTurn` gave (for If-Range).
  enum class Body {
    unjudged,   // no head yet
    errorPage,  // not the piece: what the target holds is untouched
    piece,      // the piece from `from` on, into the target
    spoilt,     // no beginning to go on from: the piece starts over
    judged,     // whole, and judged by `conclude`
  };
  std::int64_t from = 0;
  Body body = Body::unjudged;
  std::string entityTag;
  std::size_t taggedTurn = 0;
};

class UnitQueue;

// Where pieces come from: what to ask a server for a piece, and whether its answer is
// the piece. Sources are layered: PlainObjects fetches each piece as itself, and
// RetryingSource wraps it with the retries, pauses and mirrors. A new way to get pieces
// (a compressed copy, a pack, a patch against an installed piece) plugs in as another
// source in front of the retrying plain one (ExtensionSource): for its own faults its
// `retryAt` sends the attempt on to the plain objects at once (no pause, no retry line),
// or `handOver` puts the pieces a carrier did not deliver back in the queue one by one;
// the plain objects' failures stay the wrapper's. Download hands its pieces and source
// to fetchPieces, one connection per worker.
//
// Promises: `conclude` lets an attempt's target keep the piece only when exactly `s`
// bytes arrived whose SHA-256 is `h`; otherwise it throws and the target keeps nothing.
// Errors: `conclude` throws LauncherError (an HTTP status, a damaged body) or what the
// target throws (std::system_error from the disk).
// Threads: every method may run on several connections' threads at once, each call on
// an attempt of that thread's own.
class ObjectSource {
 public:
  virtual ~ObjectSource() = default;

  // The request for an attempt, its target already set: the body it brings goes
  // through the attempt's digest into its target as it arrives.
  virtual HttpRequest request(Attempt& attempt) = 0;
  // The answer to that request; see above.
  virtual void conclude(Attempt& attempt, const HttpResponse& response) = 0;
  // After a failed attempt: when the next one may start (its server set in the
  // attempt), or nothing when the failure stands. The attempt keeps its place on its
  // connection meanwhile.
  virtual std::optional<Attempt::Clock::time_point> retryAt(Attempt& attempt, const std::exception& error) = 0;
  // Before a piece from the queue is first tried: true when the source put the pieces it
  // carries into `queue` to be fetched one by one instead (a carrier it no longer asks
  // for); the attempt then ends. It may also set the attempt's way.
  virtual bool divert(Attempt&, UnitQueue&) { return false; }
  // Before an attempt starts: whether the source has room for it now (its decoders are
  // bounded in number); when not, the piece goes back to the queue for later.
  virtual bool admit(Attempt&) { return true; }
  // After a failed attempt, before retryAt and with its target still set (what arrived
  // whole may still be kept): true when the source put the pieces it carried back into
  // `queue`, to be fetched one by one; the attempt then ends.
  virtual bool handOver(Attempt&, const std::exception&, UnitQueue&) { return false; }
  // After a failed or stopped attempt, `error` its end, before its target goes: the
  // first bytes of its piece that arrived stay for the piece's next attempt (this run's
  // or the next's) where the failure leaves them good, and are forgotten where it does
  // not. Sources whose bodies are not the pieces themselves keep nothing.
  virtual void keepPart(Attempt&, const std::exception&) {}
};

}  // namespace quill
