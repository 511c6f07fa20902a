#include "engine/http_session.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace quill {
namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl did not initialise");
  });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Certificates = std::vector<std::unique_ptr<X509, CertificateDeleter>>;

// Every PEM certificate in a file; throws when it cannot be read or holds none.
Certificates readCertificates(const std::filesystem::path& file) {
  const std::unique_ptr<BIO, BioDeleter> input(BIO_new_file(file.c_str(), "r"));
  if (!input) throw TransportError("cannot read the CA file " + file.string());
  Certificates certificates;
  while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (certificates.empty()) throw TransportError("the CA file " + file.string() + " holds no PEM certificate");
  return certificates;
}

// Adds the extra authorities to a new TLS connection's store, beside the system's.
CURLcode trustAlso(CURL*, void* context, void* certificates) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
  for (const auto& certificate : *static_cast<const Certificates*>(certificates)) {
    // One already there (the same CA twice) is no failure.
    if (X509_STORE_add_cert(store, certificate.get()) != 1) ERR_clear_error();
  }
  return CURLE_OK;
}

// What one transfer's callbacks work on.
struct Transfer {
  CURL* easy;
  const HttpRequest& request;
  HttpResponse& response;
  const std::stop_token& stop;
  RateLimiter* limiter;  // none without a rate limit
  std::exception_ptr callbackError;
};

// Bodies bounded by at most this much get their whole bound as address space at once:
// pages are taken only as they are written, so nothing is ever copied to grow and no
// outgrown buffer lingers in the heap.
constexpr std::int64_t reservedWholeUpTo = std::int64_t{1} << 30;

// Appends to the kept body. Room is taken for the whole bound, or for the announced
// length, else in doublings that never pass the caller's bound, so memory stays within it.
void keep(Transfer& transfer, const char* data, std::size_t length) {
  std::string& body = transfer.response.body;
  const auto bound = static_cast<std::size_t>(std::min<std::int64_t>(
      transfer.request.maxBody, static_cast<std::int64_t>(std::numeric_limits<std::size_t>::max() / 2)));
  if (body.size() + length > body.capacity()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::size_t room = std::max(body.size() + length, body.capacity() * 2);
    if (body.empty() && announced > 0) room = std::max(room, static_cast<std::size_t>(announced));
    if (body.empty() && transfer.request.maxBody <= reservedWholeUpTo) room = bound;
    // A fresh string gets exactly the room asked for; reserve on a full one may double it.
    std::string larger;
    larger.reserve(std::min(room, bound) + bodySlack);
    larger.append(body);
    body.swap(larger);
  }
  body.append(data, length);
}

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  transfer.response.bytes += static_cast<std::int64_t>(length);
  const std::int64_t room = transfer.request.maxBody - (transfer.response.bytes - static_cast<std::int64_t>(length));
  if (static_cast<std::int64_t>(length) > room) {
    transfer.response.truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Waiting here holds the connection back: the server slows down to the rate.
  if (transfer.limiter != nullptr && !transfer.limiter->take(static_cast<std::int64_t>(length), transfer.stop)) {
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    if (transfer.request.onData) {
      transfer.request.onData(data, length);
    } else {
      keep(transfer, data, length);
    }
  } catch (...) {
    transfer.callbackError = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// curl calls this at least once a second, also while a transfer stalls.
int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(context)->stop.stop_requested() ? 1 : 0;
}

// What a request made past its budget still gets: enough to be sent, not to be waited on.
constexpr std::chrono::milliseconds pastBudget{100};

// The transfer's own limit, or what is left of a budget it shares.
std::chrono::milliseconds timeLimit(std::chrono::milliseconds own,
                                    const std::optional<std::chrono::steady_clock::time_point>& endBy) {
  if (!endBy) return own;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*endBy - std::chrono::steady_clock::now());
  return std::max(std::min(left, own), std::min(own, pastBudget));
}

void set(CURL* handle, CURLoption option, auto value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
    throw std::runtime_error(std::string("libcurl refused option ") + std::to_string(static_cast<int>(option)));
  }
}

// The request's own header lines, or nothing when it has none.
std::unique_ptr<curl_slist, ListDeleter> requestHeaders(const HttpRequest& request) {
  std::unique_ptr<curl_slist, ListDeleter> headers;
  const auto add = [&](const std::string& line) {
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    if (longer == nullptr) throw std::bad_alloc();
    (void)headers.release();  // the same list, one line longer
    headers.reset(longer);
  };
  if (request.manifest) add("Cache-Control: no-cache");
  return headers;
}

}  // namespace

// The share handle, with the locks curl needs to use it from several threads, and the
// easy handles between transfers: a handle used again keeps its own machinery (a
// transfer on a fresh one costs a wake-up socket pair and more).
struct HttpSession::Shared {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idleMutex;
  std::vector<std::unique_ptr<CURL, EasyDeleter>> idle;
  // The CA file's authorities, or why they could not be read (for https transfers).
  Certificates extraAuthorities;
  std::string extraAuthoritiesError;

  explicit Shared(const std::filesystem::path& caFile) {
    if (!caFile.empty()) {
      try {
        extraAuthorities = readCertificates(caFile);
      } catch (const TransportError& error) {
        extraAuthoritiesError = error.what();
      }
    }
    initialiseCurlOnce();
    handle = curl_share_init();
    if (handle == nullptr) throw std::bad_alloc();
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    for (const auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      curl_share_setopt(handle, CURLSHOPT_SHARE, data);
    }
  }
  ~Shared() {
    idle.clear();  // the handles use the share: they go first
    curl_share_cleanup(handle);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).unlock();
  }

  // An easy handle for one transfer, with every option at its default; back to the idle
  // ones when the lease ends.
  class Lease {
   public:
    explicit Lease(Shared& shared) : shared_(shared) {
      {
        std::lock_guard lock(shared_.idleMutex);
        if (!shared_.idle.empty()) {
          easy_ = std::move(shared_.idle.back());
          shared_.idle.pop_back();
        }
      }
      if (!easy_) easy_.reset(curl_easy_init());
      if (!easy_) throw std::bad_alloc();
    }
    ~Lease() {
      curl_easy_reset(easy_.get());
      std::lock_guard lock(shared_.idleMutex);
      shared_.idle.push_back(std::move(easy_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return easy_.get(); }

   private:
    Shared& shared_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
  };
};

HttpSession::HttpSession(HttpSettings settings)
    : settings_(std::move(settings)),
      limiter_(settings_.maxBytesPerSecond > 0 ? std::make_unique<RateLimiter>(settings_.maxBytesPerSecond) : nullptr),
      shared_(std::make_unique<Shared>(settings_.caFile)) {}

HttpSession::~HttpSession() = default;

std::chrono::milliseconds HttpSession::deadline(const HttpRequest& request) const {
  constexpr std::int64_t decade = 10LL * 365 * 24 * 3600;
  if (request.manifest) {
    const auto deadline = std::min(settings_.manifestDeadline, settings_.wholeTransferLimit);
    if (!limiter_) return deadline;
    // Fetched alone under a chosen rate: also as long as its largest body takes at it.
    const std::int64_t largest = std::max<std::int64_t>(request.maxBody, 0);
    return deadline + std::chrono::seconds(std::min(largest / settings_.maxBytesPerSecond, decade));
  }
  if (!request.expectedSize) return settings_.wholeTransferLimit;
  if (limiter_) {
    // A chosen rate shared by up to four transfers: as long as that needs, however long.
    const std::int64_t share = std::max<std::int64_t>(
        1, std::min(settings_.minimumBytesPerSecond, settings_.maxBytesPerSecond / 4));
    const std::int64_t seconds = std::min(std::max<std::int64_t>(*request.expectedSize, 0) / share, decade);
    return settings_.sizedGrace + std::chrono::seconds(seconds);
  }
  const std::int64_t rate = std::max<std::int64_t>(settings_.minimumBytesPerSecond, 1);
  const std::int64_t seconds = std::max<std::int64_t>(*request.expectedSize, 0) / rate;
  // Past the whole-transfer limit anyway: no overflow worth computing.
  if (seconds >= settings_.wholeTransferLimit.count() / 1000) return settings_.wholeTransferLimit;
  return std::min(settings_.wholeTransferLimit, settings_.sizedGrace + std::chrono::milliseconds(seconds * 1000));
}

HttpResponse HttpSession::get(const HttpRequest& request, std::stop_token stop) const {
  if (stop.stop_requested()) throw Cancelled();
  const Shared::Lease handle(*shared_);
  CURL* const easy = handle.get();

  HttpResponse response;
  Transfer transfer{easy, request, response, stop, limiter_.get(), nullptr};
  char errorText[CURL_ERROR_SIZE] = "";
  const auto idle = request.manifest ? settings_.manifestIdleLimit : settings_.idleLimit;
  const long idleSeconds = std::max<long>(1, static_cast<long>((idle.count() + 999) / 1000));

  const auto headers = requestHeaders(request);
  if (headers) set(easy, CURLOPT_HTTPHEADER, headers.get());
  // Every encoding this libcurl can decode; the body arrives decoded.
  if (request.manifest) set(easy, CURLOPT_ACCEPT_ENCODING, "");
  set(easy, CURLOPT_URL, request.url.c_str());
  if (!settings_.userAgent.empty()) set(easy, CURLOPT_USERAGENT, settings_.userAgent.c_str());
  set(easy, CURLOPT_SHARE, shared_->handle);
  set(easy, CURLOPT_HTTPGET, 1L);
  set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request made over TLS stays on TLS: a redirect to http would hand its answer to
  // anyone on the way.
  const bool secure = request.url.starts_with("https:");
  set(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  if (secure && !settings_.caFile.empty()) {
    if (!shared_->extraAuthoritiesError.empty()) {
      throw TransportError(shared_->extraAuthoritiesError + " (" + request.url + ")");
    }
    set(easy, CURLOPT_SSL_CTX_FUNCTION, &trustAlso);
    set(easy, CURLOPT_SSL_CTX_DATA, &shared_->extraAuthorities);
  }
  set(easy, CURLOPT_FOLLOWLOCATION, 1L);
  set(easy, CURLOPT_MAXREDIRS, 10L);
  set(easy, CURLOPT_NOSIGNAL, 1L);
  set(easy, CURLOPT_ERRORBUFFER, errorText);
  set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle.count()));
  set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit(deadline(request), request.endBy).count()));
  set(easy, CURLOPT_WRITEFUNCTION, &receive);
  set(easy, CURLOPT_WRITEDATA, &transfer);
  set(easy, CURLOPT_NOPROGRESS, 0L);
  set(easy, CURLOPT_XFERINFOFUNCTION, &progress);
  set(easy, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;

  if (transfer.callbackError) std::rethrow_exception(transfer.callbackError);
  if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && response.truncated)) return response;
  if ((result == CURLE_ABORTED_BY_CALLBACK || result == CURLE_WRITE_ERROR) && stop.stop_requested()) throw Cancelled();
  const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
  throw TransportError(detail + " (" + request.url + ")");
}

}  // namespace quill
