#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "net/counter.h"
#include "net/http_settings.h"
#include "net/rate_limiter.h"
#include "platform/cancelled.h"

namespace quill {

// A transfer that did not complete: no connection, a time-out, a dropped connection.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpResponse;

struct HttpRequest {
  std::string url;
  // The manifest's shorter wait and deadline, "Cache-Control: no-cache", and a
  // compressed transfer when the server offers one.
  bool manifest = false;
  // The body is cut off beyond this many bytes; a server cannot make us hold more.
  std::int64_t maxBody = std::numeric_limits<std::int64_t>::max();
  // The body's size when it is known beforehand: the transfer's deadline follows from it.
  std::optional<std::int64_t> expectedSize;
  // When set, the body goes here as it arrives, in order, and is not kept in the
  // response; an exception from it ends the transfer.
  std::function<void(const char* data, std::size_t size)> onData;
  // When set, asked now and then while the transfer runs (several times a second, also
  // while nothing arrives), on the transfer's thread; an exception from it ends the
  // transfer.
  std::function<void()> watch;
  // The transfer ends by this time at the latest (a budget several requests share);
  // one made past it gets a moment all the same, so that it is still sent.
  std::optional<std::chrono::steady_clock::time_point> endBy;
  // When set, only the body from this byte on is asked for ("Range: bytes=N-"), and
  // while `ifRange` names an entity tag, only if the object still has it ("If-Range").
  std::optional<std::int64_t> rangeFrom;
  std::string ifRange;
  // When set, it is given the response's head (status, Content-Range, ETag; no body)
  // once that has arrived, before the first body byte goes to onData; an exception from
  // it ends the transfer. An answer without a body reaches it only through its response.
  std::function<void(const HttpResponse& head)> onHead;
};

struct HttpResponse {
  long status = 0;  // 0 when the answer was not HTTP
  // Empty when the request had onData. Its capacity leaves room for a parser that
  // reads a little past the end (bodySlack), so it need not be copied for that.
  std::string body;
  std::int64_t bytes = 0;  // body bytes received (decoded), kept or not
  bool truncated = false;  // the body went past maxBody and was cut off there
  // From the transfer's start (its connection's set-up included) to the answer's first byte.
  std::chrono::microseconds firstByte{0};
  // Of the answer's head, for requests with onHead: the range its body is
  // ("Content-Range") and the object's entity tag ("ETag"); empty when absent.
  std::string contentRange;
  std::string entityTag;
};

// Spare capacity behind a kept body.
inline constexpr std::size_t bodySlack = 64;

class ExtraAuthorities;

// One per run (the Transport owns it): GET requests over one shared connection, DNS and
// TLS cache; the settings, rate limit and trusted authorities that HttpConnections take.
// Callers never run more than four `get`s at once, and pieces travel on HttpConnections
// of their own, four at most.
// Threads: `get` and `deadline` may run on several threads at once (the shared
// connection cache is under a lock); each `get` blocks its caller until it ends.
class HttpSession {
 public:
  // Every body byte any of its transfers receives is added to `received` as it crosses,
  // whatever becomes of the transfer; none: not counted.
  explicit HttpSession(HttpSettings settings = {}, Counter* received = nullptr);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Any status comes back as a response; only transport failures throw
  // (TransportError), and a stop request ends the transfer with Cancelled.
  HttpResponse get(const HttpRequest& request, std::stop_token stop = {}) const;

  // How long the whole transfer may take, `endBy` aside.
  std::chrono::milliseconds deadline(const HttpRequest& request) const;
  const HttpSettings& settings() const { return settings_; }

 private:
  // Transfers on a connection of their own take the session's settings and trust.
  friend class HttpConnection;
  const ExtraAuthorities& authorities() const;

  struct Shared;
  HttpSettings settings_;
  Counter* const received_;
  std::unique_ptr<RateLimiter> limiter_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace quill
