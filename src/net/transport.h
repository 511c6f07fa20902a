#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "net/counter.h"
#include "net/http_session.h"
#include "platform/url.h"

namespace quill {

// What moves a run's bytes: one HTTP session (its connections, its rate limit, its
// trust), the update servers in the order transfers try them, and the count of the body
// bytes received. It knows nothing of what the bytes are.
//
// Promises: every body byte a transfer through it receives is counted as it arrives,
// whatever its status and whether or not the transfer completes; the servers
// are tried from the one the manifest came from (`startWith`), then the others in their
// configured order, wrapping around.
// Errors: `get` throws what HttpSession::get throws (TransportError, Cancelled).
// Threads: `get`, the count, the stream limit, the answers' first bytes and the server
// order may be used on several threads at once; `startWith` is called on the run's thread before any transfer of pieces
// starts.
class Transport {
 public:
  // `servers`: the update server first, then its mirrors; at least one. `connections`:
  // how many connections carry pieces at once.
  Transport(const HttpSettings& settings, std::vector<BaseUrl> servers, int connections);

  const HttpSession& session() const { return session_; }
  // A GET; its body bytes are counted as they arrive, as are those of every transfer
  // of the session's connections.
  HttpResponse get(const HttpRequest& request, std::stop_token stop = {});
  // The longest the answers to `get` (the manifest's) have taken to begin, from the
  // start of their transfer (0 before the first).
  std::chrono::microseconds longestFirstByte() const { return firstBytes_.value(); }
  // Body bytes received so far, of transfers that failed too.
  std::int64_t receivedBytes() const { return received_.value(); }

  std::size_t serverCount() const { return servers_.size(); }
  // The server of that turn, counted from the one transfers start with.
  const BaseUrl& serverAt(std::size_t turn) const;
  // Transfers start with server `index` of base and mirrors.
  void startWith(std::size_t index) { first_ = index; }

  // Pieces one connection carries at once at most over HTTP/2: each holds two
  // descriptors (its file and a handle on the folder), within what the process may open.
  std::size_t streamsPerConnection() const { return streamsPerConnection_; }
  // The most streams at once a connection to the servers was seen to be allowed: what
  // connections that have not yet found out for themselves assume.
  std::optional<std::size_t> streamLimit() const;
  void learnStreamLimit(std::size_t streams);
  // Whether all transfers share a chosen rate (then each connection carries one).
  bool rateLimited() const { return rateLimited_; }

 private:
  const std::vector<BaseUrl> servers_;
  const bool rateLimited_;
  Counter received_;  // before the session, which adds to it
  HttpSession session_;
  std::size_t first_ = 0;
  const std::size_t streamsPerConnection_;
  std::atomic<std::size_t> streamLimit_{0};  // 0: not known
  LongestWait firstBytes_;
};

}  // namespace quill
