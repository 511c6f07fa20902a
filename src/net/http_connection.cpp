#include "net/http_connection.h"

#include <unordered_map>
#include <vector>

#include "net/curl_transfer.h"
#include "platform/c_handle.h"

namespace quill {
namespace {

// Whether a transfer's answer came over HTTP/2 (known once its head is in).
bool speaksHttp2(CURL* easy) {
  long version = 0;
  return curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version == CURL_HTTP_VERSION_2_0;
}

}  // namespace

// One transfer on its way, at an address curl can hold.
struct HttpConnection::Running {
  HttpRequest request;
  Done done;
  std::unique_ptr<CurlTransfer> transfer;
};

struct HttpConnection::Handles {
  CHandle<CURLM, curl_multi_cleanup> multi{curl_multi_init()};
  std::unordered_map<CURL*, std::unique_ptr<Running>> running;
  // Handles between transfers: one used again keeps its machinery.
  std::vector<CHandle<CURL, curl_easy_cleanup>> idle;
  std::unordered_map<CURL*, CHandle<CURL, curl_easy_cleanup>> owned;

  CURL* lease() {
    CHandle<CURL, curl_easy_cleanup> easy;
    if (!idle.empty()) {
      easy = std::move(idle.back());
      idle.pop_back();
    } else {
      easy.reset(curl_easy_init());
      if (!easy) throw std::bad_alloc();
    }
    CURL* raw = easy.get();
    owned.emplace(raw, std::move(easy));
    return raw;
  }
  // The transfer on `easy` is off the connection; its handle goes back to the idle ones.
  std::unique_ptr<Running> release(CURL* easy) {
    curl_multi_remove_handle(multi.get(), easy);
    auto found = running.find(easy);
    std::unique_ptr<Running> ended = std::move(found->second);
    running.erase(found);
    curl_easy_reset(easy);
    auto handle = owned.find(easy);
    idle.push_back(std::move(handle->second));
    owned.erase(handle);
    return ended;
  }
};

HttpConnection::HttpConnection(const HttpSession& session, std::stop_token stop)
    : session_(session), stop_(std::move(stop)), handles_(std::make_unique<Handles>()) {
  CURLM* multi = handles_->multi.get();
  if (multi == nullptr) throw std::bad_alloc();
  // One connection to a server, its streams shared by every transfer on it.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
  curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(streamsAtMost));
}

HttpConnection::~HttpConnection() {
  for (auto& [easy, transfer] : handles_->running) curl_multi_remove_handle(handles_->multi.get(), easy);
  handles_->running.clear();
}

std::size_t HttpConnection::running() const { return handles_->running.size(); }

void HttpConnection::start(HttpRequest request, Done done) {
  auto running = std::make_unique<Running>();
  running->request = std::move(request);
  running->done = std::move(done);
  CURL* easy = handles_->lease();
  try {
    running->transfer = std::make_unique<CurlTransfer>(
        easy, running->request,
        CurlTransfer::Setup{session_.settings_, timeLimit(session_.deadline(running->request), running->request.endBy),
                            nullptr, session_.authorities(), session_.limiter_.get(), session_.received_},
        stop_);
    // Waits for the connection to carry it as a stream rather than opening another.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  } catch (...) {
    curl_easy_reset(easy);
    auto handle = handles_->owned.find(easy);
    handles_->idle.push_back(std::move(handle->second));
    handles_->owned.erase(handle);
    throw;
  }
  handles_->running.emplace(easy, std::move(running));
  if (curl_multi_add_handle(handles_->multi.get(), easy) != CURLM_OK) {
    const std::unique_ptr<Running> refused = handles_->release(easy);
    refused->done({},
                  std::make_exception_ptr(TransportError("libcurl refused a transfer (" + refused->request.url + ")")));
  }
}

void HttpConnection::perform(std::chrono::milliseconds wait) {
  int active = 0;
  curl_multi_perform(handles_->multi.get(), &active);
  finishEnded();
  if (handles_->running.empty() || stop_.stop_requested()) return;
  curl_multi_poll(handles_->multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  curl_multi_perform(handles_->multi.get(), &active);
  learnVersion();
  finishEnded();
  if (multiplexes_) settleStreams();
}

void HttpConnection::settleStreams() {
  std::size_t streams = 0;
  std::vector<CURL*> heldBack;
  for (const auto& [easy, running] : handles_->running) {
    if (running->transfer->begun()) {
      ++streams;
    } else {
      heldBack.push_back(easy);
    }
  }
  if (streams == 0 || heldBack.empty()) {
    heldBackSince_.reset();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!heldBackSince_) heldBackSince_ = now;
  if (now - *heldBackSince_ < streamWait) return;
  heldBackSince_.reset();
  streamLimit_ = streams;
  for (CURL* easy : heldBack) {
    const std::unique_ptr<Running> given = handles_->release(easy);
    given->done({}, std::make_exception_ptr(NoStream()));
  }
}

void HttpConnection::learnVersion() {
  // Known from the first answer's head: a long first body need not hold the others back.
  for (const auto& [easy, running] : handles_->running) {
    if (multiplexes_) return;
    multiplexes_ = speaksHttp2(easy);
  }
}

void HttpConnection::finishEnded() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(handles_->multi.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    multiplexes_ = multiplexes_ || speaksHttp2(easy);
    HttpResponse response;
    std::exception_ptr failure;
    // The transfer's end is read before its handle is reset for another.
    std::unique_ptr<Running> ended;
    try {
      response = handles_->running.at(easy)->transfer->conclude(result);
    } catch (...) {
      failure = std::current_exception();
    }
    ended = handles_->release(easy);
    ended->done(std::move(response), failure);
  }
}

}  // namespace quill
