#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/held_port.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quill::testing {

// How the server answers one request for a path.
struct Answer {
  enum class Kind {
    serve,      // 200 with the stored body
    status,     // the given status with `body` as the error page
    corrupt,    // 200, right length, one byte changed
    shortBody,  // announces the full length, sends half, then hangs up
    endless,    // 200 with a body that never ends
    trickle,    // 200 with a body of one byte every `delay`, never ending
    generated,  // 200 with `length` bytes made as they are sent, none of them stored
    stall,      // says nothing until the client gives up (or `delay` passes, then serves)
    drop,       // hangs up without a word
    redirect,   // 302 to the location in `body`
    gzipped,    // 200 with the stored body gzip-compressed, when the client accepts gzip
    paced,      // 200 with the stored body at `length` bytes a second, a twentieth of that at a time
    // The stored body cut short: its first `length` bytes of what was asked for (the
    // range's, as `serve` answers it), then, after `delay` (unless the server stops), the
    // line goes dead before the body ends.
    cut,
    // Answers to a range ("Range: bytes=N-"); a request without one is served whole.
    ignoreRange,  // 200 with the whole body
    wrongRange,   // 206 of as many bytes as the rest, but from byte 0, and saying so
    refuseRange,  // 416
    longRange,    // 206 with the range right, and more bytes after it
    otherBytes,   // 206 with the range right, its bytes those of the stored body at path `body`
  };
  Answer(Kind k = Kind::serve, int code = 200, std::string page = {}, std::chrono::milliseconds wait = {})
      : kind(k), status(code), body(std::move(page)), delay(wait) {}

  static Answer pacedAt(std::int64_t bytesPerSecond) {
    Answer answer(Kind::paced);
    answer.length = bytesPerSecond;
    return answer;
  }

  static Answer generatedBody(std::int64_t bytes) {
    Answer answer(Kind::generated);
    answer.length = bytes;
    return answer;
  }
  static Answer cutAfter(std::int64_t bytes, std::chrono::milliseconds wait = {}) {
    Answer answer(Kind::cut, 200, {}, wait);
    answer.length = bytes;
    return answer;
  }

  Kind kind;
  int status;
  std::string body;
  std::chrono::milliseconds delay;
  std::int64_t length = 0;
};

// An HTTP server on 127.0.0.1 and a free port whose answers each test chooses.
// Paths are served from `put` bodies, each with an entity tag of its bytes (a request
// whose If-None-Match names it gets 304); `script` queues special answers for the next
// requests of a path, after which it serves normally again. A range from a byte on
// ("Range: bytes=N-") is served as a 206 of the rest, a 416 past the end, or the whole
// body when an If-Range names another tag.
//
// It answers from the start, or from the first call of any member but base(): the port
// is held from the start, but connections to it are refused until then, and a server
// never used costs no threads.
class TestServer {
 public:
  enum class Start { now, onFirstUse };

  explicit TestServer(Start start = Start::now);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string base() const;  // "http://127.0.0.1:<port>/"
  void put(const std::string& path, std::string body);
  void script(const std::string& path, std::vector<Answer> answers);
  // Every request of a path answered this way from now on.
  void always(const std::string& path, Answer answer);

  int requests(const std::string& path) const;
  int totalRequests() const;
  // The most requests the server was answering at one moment so far.
  int peakConcurrent() const;
  std::string lastHeader(const std::string& name) const;
  // Bytes of a path's stored body sent so far (served, ranges and cuts), counted as they
  // are handed to the connection.
  std::int64_t bytesSent(const std::string& path) const;
  // The entity tag ("ETag") a path's stored body is served with.
  std::string entityTag(const std::string& path) const;
  // The Range and If-Range headers of each request of a path, in order ("" when absent).
  std::vector<std::pair<std::string, std::string>> rangesAsked(const std::string& path) const;

 private:
  // Starts answering, once.
  void listen() const;
  // One request: counted and recorded, then answered as its path's next answer says.
  void respond(const httplib::Request& request, httplib::Response& response);
  void record(const std::string& path, const httplib::Request& request);
  Answer answerFor(const std::string& path);
  std::shared_ptr<const std::string> storedBody(const std::string& path);
  // Answers what is not the stored body as it is; false when that body (in `body`,
  // changed for `corrupt`) is to be served after all.
  bool answerSpecially(const Answer& answer, std::shared_ptr<const std::string>& body, const httplib::Request& request,
                       httplib::Response& response);
  void sendPaced(const std::shared_ptr<const std::string>& body, std::int64_t bytesPerSecond,
                 httplib::Response& response);
  // Answers a request for a stored body that asks for a range or that `answer` cuts
  // short; false when the body is to be served whole as usual.
  bool answerPart(const httplib::Request& request, httplib::Response& response, const std::string& path,
                  const std::shared_ptr<const std::string>& body, const Answer& answer);
  // `bytes` as the body (sent in chunks, so that nothing cuts it again), cut off after
  // `cut` of them when given.
  void sendPart(httplib::Response& response, const std::string& path, std::string bytes,
                std::optional<std::size_t> cut = std::nullopt, std::chrono::milliseconds wait = {});
  void countSent(const std::string& path, std::size_t bytes);
  bool waitUnlessStopped(std::chrono::milliseconds duration);
  bool isStopped();

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  mutable std::unique_ptr<HeldPort> heldPort_;  // until the server listens on it
  mutable std::once_flag listening_;
  mutable std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::map<std::string, std::shared_ptr<const std::string>> bodies_;
  std::map<std::string, std::deque<Answer>> scripts_;
  std::map<std::string, Answer> always_;
  std::map<std::string, int> counts_;
  int answering_ = 0;
  int peakAnswering_ = 0;
  std::map<std::string, std::string> lastHeaders_;
  std::map<std::string, std::int64_t> sent_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> rangesAsked_;
};

}  // namespace quill::testing
