#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include "net/http_session.h"

namespace quill {

// A transfer given back before it began: the connection had no stream for it.
class NoStream : public std::runtime_error {
 public:
  NoStream() : std::runtime_error("no stream for it on this connection") {}
};

// Transfers over one connection of their own to a server, moved on by the thread that
// owns the object: many at once where the server speaks HTTP/2 (ALPN on TLS), each a
// stream of the one connection up to what the server allows, and one at a time over
// HTTP/1.1. `multiplexes` tells which, once the first answer's head has arrived.
// Transfers take the session's settings, deadlines, rate limit and trusted authorities;
// the session's own connections are not shared.
//
// A server may allow fewer streams than it is given transfers; libcurl then holds the
// rest back while their time limits run. Once one of them has waited `streamWait` on a
// connection whose other transfers have streams, the connection takes the number of
// streams it has as the server's limit (`streamLimit`) and gives the waiting ones back
// (NoStream), so that they start afresh where there is room.
//
// Errors: `done` receives what HttpSession::get would return or throw, or NoStream;
// `start` and `perform` throw only what `done` throws (and std::bad_alloc).
// Threads: one thread uses the object, and `done` is called on it, from `perform`.
// Stopping `stop` ends every transfer with Cancelled at the next `perform`.
class HttpConnection {
 public:
  using Done = std::function<void(HttpResponse response, std::exception_ptr failure)>;
  // The most streams one connection carries at once; a server may allow fewer.
  static constexpr std::size_t streamsAtMost = 128;

  HttpConnection(const HttpSession& session, std::stop_token stop);
  // Ends every transfer still running, calling no `done`.
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Starts a GET; `request` and `done` are kept until it ends.
  void start(HttpRequest request, Done done);
  // Moves every transfer on, waiting at most `wait` for the network, and calls `done`
  // for each that ended.
  void perform(std::chrono::milliseconds wait);
  std::size_t running() const;
  // Whether the connection carries several transfers at once (it spoke HTTP/2).
  bool multiplexes() const { return multiplexes_; }
  // The most streams the server has been seen to allow at once, once it held some back.
  std::optional<std::size_t> streamLimit() const { return streamLimit_; }

  static constexpr std::chrono::milliseconds streamWait{250};

 private:
  struct Running;
  struct Handles;
  // Calls `done` of every transfer curl reports ended.
  void finishEnded();
  // Whether the server speaks HTTP/2, from the head of a running transfer's answer.
  void learnVersion();
  // Gives back the transfers that have waited too long for a stream; see above.
  void settleStreams();

  const HttpSession& session_;
  const std::stop_token stop_;
  std::unique_ptr<Handles> handles_;
  bool multiplexes_ = false;
  std::optional<std::size_t> streamLimit_;
  std::optional<std::chrono::steady_clock::time_point> heldBackSince_;
};

}  // namespace quill
