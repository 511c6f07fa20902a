#include "support/test_server.h"

#include <httplib.h>

#include <functional>
#include <stdexcept>
#include <system_error>

namespace quill::testing {
namespace {

// The stored body with one byte in its middle changed; no body or an empty one stays so.
std::shared_ptr<const std::string> corrupted(std::shared_ptr<const std::string> body) {
  if (!body || body->empty()) return body;
  // Changed in a copy, since the stored string is shared with other requests.
  auto changed = std::make_shared<std::string>(*body);
  (*changed)[changed->size() / 2] = static_cast<char>((*changed)[changed->size() / 2] ^ 0x5A);
  return changed;
}

// Announces the full length, sends half, then hangs up.
void sendHalf(const std::shared_ptr<const std::string>& body, httplib::Response& response) {
  // Without a stored body one byte is announced and none sent, so the client still sees a transfer
  // break off.
  const std::string half = body ? body->substr(0, body->size() / 2) : std::string();
  response.set_content_provider(body ? body->size() : 1, "application/octet-stream",
                                [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  // Called again from where it got to: of 10 bytes the first call
                                  // writes 5, and the next finds offset 5 and returns false, which
                                  // ends the connection.
                                  if (offset < half.size()) sink.write(half.data() + offset, half.size() - offset);
                                  return offset < half.size();
                                });
}

// `bytes` bytes made as they are sent, none of them stored.
void sendGenerated(std::int64_t bytes, httplib::Response& response) {
  response.set_content_provider(static_cast<std::size_t>(bytes), "application/octet-stream",
                                [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                  static const std::string block(65536, 'z');
                                  // The smaller of the two keeps the last piece within the
                                  // announced length: 65537 bytes go as 65536 and then 1.
                                  return sink.write(block.data(), std::min(length, block.size()));
                                });
}

// The body gzip-compressed, when the client accepts gzip; false when it is to be served
// as it is.
bool sendGzipped(const std::shared_ptr<const std::string>& body, const httplib::Request& request,
                 httplib::Response& response) {
  if (!body || request.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) return false;
  std::string packed;
  // The true marks this as the last input, so the gzip stream is finished within this one call.
  httplib::detail::gzip_compressor().compress(body->data(), body->size(), true,
                                              [&](const char* data, std::size_t length) {
                                                packed.append(data, length);
                                                return true;
                                              });
  response.set_header("Content-Encoding", "gzip");
  response.set_content(packed, "application/octet-stream");
  return true;
}

// The entity tag a stored body is served with.
std::string entityTagOf(const std::string& body) {
  // Equal bytes give equal tags within one run of the program, which is as long as If-None-Match
  // and If-Range need them to.
  return "\"" + std::to_string(std::hash<std::string>()(body)) + "\"";
}

// The stored body with an entity tag of its bytes: 404 without one, 304 when the
// request's If-None-Match names the tag. `sent` is told of the bytes as they go.
void serveStored(const std::shared_ptr<const std::string>& body, const httplib::Request& request,
                 httplib::Response& response, const std::function<void(std::size_t)>& sent) {
  if (!body) {
    response.status = 404;
    response.set_content("not here", "text/plain");
    return;
  }
  const std::string tag = entityTagOf(*body);
  response.set_header("ETag", tag);
  // The whole header is compared, so a list of tags or "*" does not match and gets the body.
  if (request.get_header_value("If-None-Match") == tag) {
    response.status = 304;
    return;
  }
  if (body->empty()) {
    response.set_content("", "application/octet-stream");
    return;
  }
  // Served from the stored bytes without copying them: benchmarks send large bodies.
  response.set_content_provider(body->size(), "application/octet-stream",
                                [body, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  // The lambda holds its own pointer to the body, so these bytes
                                  // stay alive even if put replaces the path's body during the
                                  // transfer.
                                  const std::size_t step = std::min(length, body->size() - offset);
                                  // Counted before the write, so a piece that the client hangs up
                                  // on is counted too.
                                  sent(step);
                                  return sink.write(body->data() + offset, step);
                                });
}

}  // namespace

TestServer::TestServer(Start start) : server_(std::make_unique<httplib::Server>()) {
  // A stalled answer keeps its thread for as long as it waits; sixteen threads leave room for
  // others beside it. httplib takes ownership of the pool.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_->Get(R"(/(.*))",
               [this](const httplib::Request& request, httplib::Response& response) { respond(request, response); });
  // Start::now binds and serves at once. Otherwise only a port number is taken through HeldPort,
  // so base() is usable while nothing is served until a method calls listen().
  if (start == Start::now) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    listen();
  } else {
    heldPort_ = std::make_unique<HeldPort>();
    port_ = heldPort_->port();
  }
}

void TestServer::respond(const httplib::Request& request, httplib::Response& response) {
  const std::string path = request.matches[1];
  // Counted while the handler runs: a stalled answer waits inside it.
  struct Answering {
    TestServer& server;
    explicit Answering(TestServer& owner) : server(owner) {
      std::lock_guard lock(server.mutex_);
      // Raised and compared under one lock, so no overlap is missed. Content providers run after
      // the handler has returned, so a slow transfer such as a paced one does not count as
      // answering.
      server.peakAnswering_ = std::max(server.peakAnswering_, ++server.answering_);
    }
    ~Answering() {
      std::lock_guard lock(server.mutex_);
      --server.answering_;
    }
  } answering(*this);
  record(path, request);
  // Taken once per request, because a scripted answer is used up by being read.
  const Answer answer = answerFor(path);
  std::shared_ptr<const std::string> body = storedBody(path);
  // The body goes in by reference: a corrupt answer replaces it, and the steps below then serve
  // and tag the changed bytes.
  if (answerSpecially(answer, body, request, response)) return;
  if (body && answerPart(request, response, path, body, answer)) return;
  serveStored(body, request, response, [this, path](std::size_t bytes) { countSent(path, bytes); });
}

void TestServer::record(const std::string& path, const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  ++counts_[path];
  // Only the latest request's headers are kept, whatever its path.
  lastHeaders_.clear();
  for (const auto& [name, value] : request.headers) lastHeaders_[name] = value;
  // One pair is added per request even when neither header was sent, so the list's positions match
  // the order of requests for the path.
  rangesAsked_[path].emplace_back(request.get_header_value("Range"), request.get_header_value("If-Range"));
}

std::shared_ptr<const std::string> TestServer::storedBody(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto found = bodies_.find(path);
  // The shared pointer lets the caller use the bytes after the lock is released.
  return found == bodies_.end() ? nullptr : found->second;
}

// True means the response is settled and respond stops there. False passes the request on, with
// the body possibly swapped or, after a stall, simply later.
bool TestServer::answerSpecially(const Answer& answer, std::shared_ptr<const std::string>& body,
                                 const httplib::Request& request, httplib::Response& response) {
  switch (answer.kind) {
    case Answer::Kind::serve:
      return false;
    case Answer::Kind::status:
      response.status = answer.status;
      // A type no client gets compressed: its length is what a test counts.
      response.set_content(answer.body, "application/octet-stream");
      return true;
    case Answer::Kind::corrupt:
      body = corrupted(std::move(body));
      return false;
    case Answer::Kind::shortBody:
      sendHalf(body, response);
      return true;
    case Answer::Kind::endless:
      response.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        static const std::string block(65536, 'x');
        // Checking for the stop is what ends this body when the client keeps reading; otherwise
        // the destructor would wait for it.
        return sink.write(block.data(), block.size()) && !isStopped();
      });
      return true;
    case Answer::Kind::generated:
      sendGenerated(answer.length, response);
      return true;
    case Answer::Kind::trickle:
      response.set_chunked_content_provider("application/octet-stream",
                                            [this, wait = answer.delay](std::size_t, httplib::DataSink& sink) {
                                              // One byte per delay, until the client leaves or the
                                              // server stops.
                                              return waitUnlessStopped(wait) && sink.write("x", 1);
                                            });
      return true;
    // A delay of zero waits an hour, in effect until the server stops.
    case Answer::Kind::stall:
      // Served once `delay` passes; nothing at all when the server stops first.
      return !waitUnlessStopped(answer.delay == std::chrono::milliseconds(0) ? std::chrono::hours(1) : answer.delay);
    case Answer::Kind::redirect:
      response.set_redirect(answer.body);
      return true;
    case Answer::Kind::drop:
      // One byte is announced and the provider fails at once, so the client gets no body.
      response.set_content_provider(1, "application/octet-stream",
                                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return true;
    case Answer::Kind::gzipped:
      return sendGzipped(body, request, response);
    case Answer::Kind::paced:
      // There is nothing to pace, so the later steps answer, with a 404 when no body is stored.
      if (!body || body->empty()) return false;
      sendPaced(body, answer.length, response);
      return true;
    case Answer::Kind::cut:
    case Answer::Kind::ignoreRange:
    case Answer::Kind::wrongRange:
    case Answer::Kind::refuseRange:
    case Answer::Kind::longRange:
    case Answer::Kind::otherBytes:
      return false;  // answerPart's
  }
  return false;
}

void TestServer::sendPaced(const std::shared_ptr<const std::string>& body, std::int64_t bytesPerSecond,
                           httplib::Response& response) {
  // A twentieth of the rate is sent after each 50 ms wait: 100000 bytes per second gives pieces of
  // 5000. The minimum of one byte keeps very low rates moving, though then at up to 20 bytes per
  // second.
  const auto piece = static_cast<std::size_t>(std::max<std::int64_t>(bytesPerSecond / 20, 1));
  response.set_content_provider(body->size(), "application/octet-stream",
                                [this, body, piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  const std::size_t length = std::min(piece, body->size() - offset);
                                  return waitUnlessStopped(std::chrono::milliseconds(50)) &&
                                         sink.write(body->data() + offset, length);
                                });
}

// Callable from any method that needs the server up, including the const ones, which is why the
// members it changes are mutable. Later calls do nothing; if the start throws, call_once leaves
// the flag unset and the next call tries again.
void TestServer::listen() const {
  std::call_once(listening_, [this] {
    if (heldPort_ && !heldPort_->handOver([this] { return server_->bind_to_port("127.0.0.1", port_); })) {
      throw std::runtime_error("cannot listen on port " + std::to_string(port_));
    }
    heldPort_.reset();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing to a server that is not running yet, so wait for it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

TestServer::~TestServer() {
  {
    // Set under the lock so that a waiting answer cannot check stopped_ and then miss the wake-up.
    // This comes before stop() and join(), which would otherwise have to wait for stalled
    // handlers.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  // There is no thread if listen() was never called, as with a held port that no test used.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

// True when the whole time passed; false when the server is stopping.
bool TestServer::waitUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for gives back the predicate's last value, so waking early without a stop goes on
  // waiting, and a server already stopped returns false at once.
  return !stopping_.wait_for(lock, duration, [&] { return stopped_; });
}

bool TestServer::isStopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::string TestServer::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void TestServer::put(const std::string& path, std::string body) {
  // Before the lock is taken, so mutex_ is not held while the server starts.
  listen();
  std::lock_guard lock(mutex_);
  // A new string takes the old one's place instead of altering it; transfers under way go on with
  // the one they hold.
  bodies_[path] = std::make_shared<const std::string>(std::move(body));
}

void TestServer::script(const std::string& path, std::vector<Answer> answers) {
  listen();
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[path];
  // Added behind what is still queued, so repeated calls extend the script.
  queue.insert(queue.end(), answers.begin(), answers.end());
}

void TestServer::always(const std::string& path, Answer answer) {
  listen();
  std::lock_guard lock(mutex_);
  always_[path] = std::move(answer);
}

// Scripted answers come first, one per request in order, then the one set by always, then a
// default Answer. With two scripted answers, the third request gets the standing one.
Answer TestServer::answerFor(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto& queue = scripts_[path]; !queue.empty()) {
    Answer answer = queue.front();
    queue.pop_front();
    return answer;
  }
  if (const auto found = always_.find(path); found != always_.end()) return found->second;
  return {};
}

bool TestServer::answerPart(const httplib::Request& request, httplib::Response& response, const std::string& path,
                            const std::shared_ptr<const std::string>& body, const Answer& answer) {
  // Only the one form a launcher asks for: from a byte to the end.
  std::optional<std::size_t> from;
  const std::string asked = request.get_header_value("Range");
  // More than seven characters means at least one between "=" and "-": "bytes=5-" has eight, and
  // substr(6, 1) gives "5".
  if (asked.starts_with("bytes=") && asked.ends_with("-") && asked.size() > 7) {
    try {
      std::size_t parsed = 0;
      const std::string number = asked.substr(6, asked.size() - 7);
      const std::size_t value = std::stoull(number, &parsed);
      // stoull stops at the first character it cannot use, so "bytes=0-1,5-" parses only one
      // character of "0-1,5" and is not taken as a range.
      if (parsed == number.size()) from = value;
    } catch (const std::exception&) {
      // Not a number: served whole.
    }
  }
  const std::size_t size = body->size();
  // The last position is inclusive: from 4 in a body of 10 gives "bytes 4-9/10".
  const std::string rangeOfRest = from ? "bytes " + std::to_string(*from) + "-" + std::to_string(size - 1) + "/" +
                                             std::to_string(size)
                                       : std::string();
  const auto cut = [&]() -> std::optional<std::size_t> {
    if (answer.kind != Answer::Kind::cut) return std::nullopt;
    return static_cast<std::size_t>(answer.length);
  }();
  // With neither a range nor a cut, serveStored answers, which also looks at If-None-Match.
  if (!from && !cut) return false;
  // Tagged as any stored body is: hashing it is left to the answers that are this one's.
  const std::string tag = entityTagOf(*body);
  response.set_header("ETag", tag);
  if (!from) {
    // A cut without a range sends the start of the body with status 200 and then breaks off.
    sendPart(response, path, *body, cut, answer.delay);
    return true;
  }
  const std::string ifRange = request.get_header_value("If-Range");
  switch (answer.kind) {
    case Answer::Kind::ignoreRange:
      // The whole body with status 200, as from a server that does not support ranges.
      sendPart(response, path, *body);
      return true;
    case Answer::Kind::wrongRange: {
      // The right number of bytes from the wrong place: asked from 4 of 10, it sends the first 6
      // as "bytes 0-5/10".
      const std::size_t length = size - std::min(*from, size);
      response.status = 206;
      response.set_header("Content-Range", "bytes 0-" + std::to_string(length - 1) + "/" + std::to_string(size));
      sendPart(response, path, body->substr(0, length));
      return true;
    }
    case Answer::Kind::refuseRange:
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      sendPart(response, path, "");
      return true;
    case Answer::Kind::longRange:
      response.status = 206;
      response.set_header("Content-Range", rangeOfRest);
      // The header names the correct rest, but eight more bytes follow it.
      sendPart(response, path, body->substr(std::min(*from, size)) + "and more");
      return true;
    case Answer::Kind::otherBytes: {
      std::shared_ptr<const std::string> other;
      {
        std::lock_guard lock(mutex_);
        // Here answer.body is a path, not content: the bytes stored there go out under this path's
        // tag and range.
        if (const auto found = bodies_.find(answer.body); found != bodies_.end()) other = found->second;
      }
      response.status = 206;
      response.set_header("Content-Range", rangeOfRest);
      // substr throws when its start is past the end, so the start is limited to the other body,
      // which may be shorter.
      sendPart(response, path, other ? other->substr(std::min(*from, other->size()), size - *from) : std::string());
      return true;
    }
    default:
      break;
  }
  // An honest server: the rest, unless the object is no longer the one the tag named.
  if (!ifRange.empty() && ifRange != tag) {
    // Status 200 with the full current body makes the client start over instead of joining old
    // bytes to new ones.
    sendPart(response, path, *body);
  } else if (*from >= size) {
    // A range that starts right at the end is refused as well: from 10 of 10 leaves no byte to
    // send.
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    sendPart(response, path, "");
  } else {
    response.status = 206;
    response.set_header("Content-Range", rangeOfRest);
    // The cut counts bytes of this part, not of the whole body: from 4 with a cut of 3 sends bytes
    // 4 to 6 and hangs up.
    sendPart(response, path, body->substr(*from), cut, answer.delay);
  }
  return true;
}

void TestServer::sendPart(httplib::Response& response, const std::string& path, std::string bytes,
                          std::optional<std::size_t> cut, std::chrono::milliseconds wait) {
  // httplib keeps -1 until a status is set; a 206 or 416 from answerPart stays.
  if (response.status == -1) response.status = 200;
  // In chunks, so that no length is announced for the server's own range handling to
  // cut again; a cut sends its part, waits, and hangs up before the last chunk.
  response.set_chunked_content_provider("application/octet-stream", [this, path, bytes = std::move(bytes), cut, wait](
                                                                        std::size_t offset, httplib::DataSink& sink) {
    const std::size_t end = std::min(bytes.size(), cut.value_or(bytes.size()));
    if (offset < end) {
      // At most 64 KiB per call, so 70000 bytes go as 65536 and then 4464, each counted as it
      // goes.
      const std::size_t step = std::min<std::size_t>(end - offset, 65536);
      countSent(path, step);
      return sink.write(bytes.data() + offset, step);
    }
    // A cut at or beyond the end is no cut, and the transfer finishes normally. The wait's result
    // does not matter, since both outcomes hang up.
    if (cut && *cut < bytes.size()) {
      waitUnlessStopped(wait);
      return false;
    }
    sink.done();
    return true;
  });
}

void TestServer::countSent(const std::string& path, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  sent_[path] += static_cast<std::int64_t>(bytes);
}

// Counts what serveStored and sendPart send, in body bytes; paced, gzipped, generated and
// half-sent answers add nothing here.
std::int64_t TestServer::bytesSent(const std::string& path) const {
  listen();
  std::lock_guard lock(mutex_);
  const auto found = sent_.find(path);
  return found == sent_.end() ? 0 : found->second;
}

// The tag of the stored bytes, so it differs from the one a corrupt answer is served with.
std::string TestServer::entityTag(const std::string& path) const {
  listen();
  std::lock_guard lock(mutex_);
  const auto found = bodies_.find(path);
  return found == bodies_.end() ? std::string() : entityTagOf(*found->second);
}

std::vector<std::pair<std::string, std::string>> TestServer::rangesAsked(const std::string& path) const {
  listen();
  std::lock_guard lock(mutex_);
  const auto found = rangesAsked_.find(path);
  return found == rangesAsked_.end() ? std::vector<std::pair<std::string, std::string>>() : found->second;
}

// Counts each request that reached the handler, including those answered with an error or not at
// all.
int TestServer::requests(const std::string& path) const {
  listen();
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(path);
  return found == counts_.end() ? 0 : found->second;
}

// The highest number of handlers seen running at once since the server was made; it is not reset.
int TestServer::peakConcurrent() const {
  listen();
  std::lock_guard lock(mutex_);
  return peakAnswering_;
}

// Sums over all paths asked for, including those with nothing stored.
int TestServer::totalRequests() const {
  listen();
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& [path, count] : counts_) total += count;
  return total;
}

// An empty result means either that the latest request lacked the header or that it sent it empty.
std::string TestServer::lastHeader(const std::string& name) const {
  listen();
  std::lock_guard lock(mutex_);
  const auto found = lastHeaders_.find(name);
  return found == lastHeaders_.end() ? std::string() : found->second;
}

}  // namespace quill::testing
