#pragma once

// libcurl's side of one transfer, for the engine's own HTTP sources only.
#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "net/http_session.h"
#include "net/rate_limiter.h"
#include "platform/c_handle.h"

namespace quill {

// The authorities of a CA file, trusted on every TLS connection beside the system's
// (with Schannel, on Windows, instead of the system's: curl there trusts a CA file
// alone). Reading the file never throws: a failure is kept and given to each https
// transfer.
// Threads: `applyTo` may run on several threads at once; it only reads.
class ExtraAuthorities {
 public:
  explicit ExtraAuthorities(const std::filesystem::path& caFile);
  ~ExtraAuthorities();
  ExtraAuthorities(const ExtraAuthorities&) = delete;
  ExtraAuthorities& operator=(const ExtraAuthorities&) = delete;

  // Sets `easy` up to trust them for `url`; throws TransportError when the file could
  // not be read and the url is https.
  void applyTo(CURL* easy, const std::string& url) const;

 private:
  struct Certificates;
  std::unique_ptr<Certificates> certificates_;  // none without a CA file
  std::string error_;
};

// The transfer's own limit, or what is left of a budget it shares.
std::chrono::milliseconds timeLimit(std::chrono::milliseconds own,
                                    const std::optional<std::chrono::steady_clock::time_point>& endBy);

// One GET on an easy handle: the handle's setup, what curl's callbacks work on, and the
// transfer's end. Neither copied nor moved: curl holds its address until the end.
// Threads: one transfer belongs to the thread that drives its handle (curl_easy_perform
// or the multi handle's perform): its callbacks, `begun` and `conclude` run there.
class CurlTransfer {
 public:
  struct Setup {
    const HttpSettings& settings;
    std::chrono::milliseconds timeLimit;  // the whole transfer's
    CURLSH* share;
    const ExtraAuthorities& authorities;
    RateLimiter* limiter;  // none without a rate limit
    Counter* received;     // what every body byte is added to as it arrives; none: not counted
  };

  // Sets `easy` up for `request`, which must outlive the transfer. Throws
  // TransportError when the request cannot be made (an unreadable CA file).
  CurlTransfer(CURL* easy, const HttpRequest& request, const Setup& setup, std::stop_token stop);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* easy() const { return easy_; }
  // Whether the request has been sent, or is about to be: it has a connection (over
  // HTTP/2, a stream) of its own.
  bool begun() const { return begun_; }
  // What the transfer gave once curl ended it with `result`: the response (any status),
  // or a throw: what a callback threw, Cancelled after a stop, else TransportError.
  HttpResponse conclude(CURLcode result);

 private:
  static std::size_t receive(char* data, std::size_t size, std::size_t count, void* context);
  static int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int begin(void* context, char*, char*, int, int);
  void keep(const char* data, std::size_t length);
  // The request's headers: the manifest's, a range's.
  void setHeaders(const HttpRequest& request);
  // The answer's head into the response, once, for a request that asks for it.
  void readHead();

  CURL* const easy_;
  const HttpRequest& request_;
  HttpResponse response_;
  const std::stop_token stop_;
  RateLimiter* const limiter_;
  Counter* const received_;
  std::exception_ptr callbackError_;
  bool begun_ = false;
  bool headRead_ = false;
  char errorText_[CURL_ERROR_SIZE] = "";
  CHandle<curl_slist, curl_slist_free_all> headers_;
};

}  // namespace quill
