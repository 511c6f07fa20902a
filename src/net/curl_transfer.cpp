#include "net/curl_transfer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#ifndef QUILL_CURL_SCHANNEL
#include <openssl/ssl.h>
#endif

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/c_handle.h"

namespace quill {
namespace {

// Bodies bounded by at most this much get their whole bound as address space at once:
// pages are taken only as they are written, so nothing is ever copied to grow and no
// outgrown buffer lingers in the heap.
constexpr std::int64_t reservedWholeUpTo = std::int64_t{1} << 30;

// What a request made past its budget still gets: enough to be sent, not to be waited on.
constexpr std::chrono::milliseconds pastBudget{100};

void set(CURL* handle, CURLoption option, auto value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
    throw std::runtime_error(std::string("libcurl refused option ") + std::to_string(static_cast<int>(option)));
  }
}

}  // namespace

struct ExtraAuthorities::Certificates {
  std::vector<CHandle<X509, X509_free>> all;
#ifdef QUILL_CURL_SCHANNEL
  std::string file;  // in UTF-8, as curl's Schannel reads CURLOPT_CAINFO
#else
  // Adds them to a new TLS connection's store, beside the system's.
  static CURLcode addTo(CURL*, void* context, void* self) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    for (const auto& certificate : static_cast<const Certificates*>(self)->all) {
      // One already there (the same CA twice) is no failure.
      if (X509_STORE_add_cert(store, certificate.get()) != 1) ERR_clear_error();
    }
    return CURLE_OK;
  }
#endif
};

ExtraAuthorities::ExtraAuthorities(const std::filesystem::path& caFile) {
  if (caFile.empty()) return;
  const CHandle<BIO, BIO_free> input(BIO_new_file(caFile.string().c_str(), "r"));
  if (!input) {
    error_ = "cannot read the CA file " + caFile.string();
    return;
  }
  auto certificates = std::make_unique<Certificates>();
  while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
    certificates->all.emplace_back(certificate);
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (certificates->all.empty()) {
    error_ = "the CA file " + caFile.string() + " holds no PEM certificate";
    return;
  }
#ifdef QUILL_CURL_SCHANNEL
  certificates->file = caFile.string();
#endif
  certificates_ = std::move(certificates);
}

ExtraAuthorities::~ExtraAuthorities() = default;

void ExtraAuthorities::applyTo(CURL* easy, const std::string& url) const {
  if (!url.starts_with("https:")) return;
  if (!error_.empty()) throw TransportError(error_ + " (" + url + ")");
  if (!certificates_) return;
#ifdef QUILL_CURL_SCHANNEL
  // Schannel has no store to add to: curl checks the server's chain against the file's
  // authorities itself, and then against those alone.
  set(easy, CURLOPT_CAINFO, certificates_->file.c_str());
#else
  set(easy, CURLOPT_SSL_CTX_FUNCTION, &Certificates::addTo);
  set(easy, CURLOPT_SSL_CTX_DATA, certificates_.get());
#endif
}

std::chrono::milliseconds timeLimit(std::chrono::milliseconds own,
                                    const std::optional<std::chrono::steady_clock::time_point>& endBy) {
  if (!endBy) return own;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*endBy - std::chrono::steady_clock::now());
  return std::max(std::min(left, own), std::min(own, pastBudget));
}

CurlTransfer::CurlTransfer(CURL* easy, const HttpRequest& request, const Setup& setup, std::stop_token stop)
    : easy_(easy), request_(request), stop_(std::move(stop)), limiter_(setup.limiter), received_(setup.received) {
  const HttpSettings& settings = setup.settings;
  const auto idle = request.manifest ? settings.manifestIdleLimit : settings.idleLimit;
  const long idleSeconds = std::max<long>(1, static_cast<long>((idle.count() + 999) / 1000));

  setHeaders(request);
  // Every encoding this libcurl can decode; the body arrives decoded.
  if (request.manifest) set(easy, CURLOPT_ACCEPT_ENCODING, "");
  set(easy, CURLOPT_URL, request.url.c_str());
  if (!settings.userAgent.empty()) set(easy, CURLOPT_USERAGENT, settings.userAgent.c_str());
  set(easy, CURLOPT_SHARE, setup.share);
  set(easy, CURLOPT_HTTPGET, 1L);
  set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request made over TLS stays on TLS: a redirect to http would hand its answer to
  // anyone on the way.
  set(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.url.starts_with("https:") ? "https" : "http,https");
  setup.authorities.applyTo(easy, request.url);
  set(easy, CURLOPT_FOLLOWLOCATION, 1L);
  set(easy, CURLOPT_MAXREDIRS, 10L);
  set(easy, CURLOPT_NOSIGNAL, 1L);
  set(easy, CURLOPT_ERRORBUFFER, errorText_);
  set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle.count()));
  set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(setup.timeLimit.count()));
  set(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::receive);
  set(easy, CURLOPT_WRITEDATA, this);
  set(easy, CURLOPT_NOPROGRESS, 0L);
  set(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::progress);
  set(easy, CURLOPT_XFERINFODATA, this);
  set(easy, CURLOPT_PREREQFUNCTION, &CurlTransfer::begin);
  set(easy, CURLOPT_PREREQDATA, this);
}

void CurlTransfer::setHeaders(const HttpRequest& request) {
  std::vector<std::string> lines;
  if (request.manifest) lines.emplace_back("Cache-Control: no-cache");
  if (request.rangeFrom) {
    lines.push_back("Range: bytes=" + std::to_string(*request.rangeFrom) + "-");
    if (!request.ifRange.empty()) lines.push_back("If-Range: " + request.ifRange);
  }
  for (const std::string& line : lines) {
    curl_slist* const first = curl_slist_append(headers_.get(), line.c_str());
    if (first == nullptr) throw std::bad_alloc();
    if (!headers_) headers_.reset(first);  // appending keeps the first item where it is
  }
  if (headers_) set(easy_, CURLOPT_HTTPHEADER, headers_.get());
}

void CurlTransfer::readHead() {
  if (headRead_ || !request_.onHead) return;
  headRead_ = true;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response_.status);
  // Of the last answer, the one whose body comes (redirects are followed).
  const auto valueOf = [this](const char* name) {
    curl_header* header = nullptr;
    return curl_easy_header(easy_, name, 0, CURLH_HEADER, -1, &header) == CURLHE_OK ? std::string(header->value)
                                                                                    : std::string();
  };
  response_.contentRange = valueOf("Content-Range");
  response_.entityTag = valueOf("ETag");
}

HttpResponse CurlTransfer::conclude(CURLcode result) {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  response_.status = status;
  curl_off_t firstByte = 0;
  curl_easy_getinfo(easy_, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
  response_.firstByte = std::chrono::microseconds(firstByte);
  readHead();
  if (callbackError_) std::rethrow_exception(callbackError_);
  if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && response_.truncated)) return std::move(response_);
  if ((result == CURLE_ABORTED_BY_CALLBACK || result == CURLE_WRITE_ERROR) && stop_.stop_requested()) throw Cancelled();
  const std::string detail = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(result);
  throw TransportError(detail + " (" + request_.url + ")");
}

// Appends to the kept body. Room is taken for the whole bound, or for the announced
// length, else in doublings that never pass the caller's bound, so memory stays within it.
void CurlTransfer::keep(const char* data, std::size_t length) {
  std::string& body = response_.body;
  const auto bound = static_cast<std::size_t>(
      std::min<std::int64_t>(request_.maxBody, static_cast<std::int64_t>(std::numeric_limits<std::size_t>::max() / 2)));
  if (body.size() + length > body.capacity()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::size_t room = std::max(body.size() + length, body.capacity() * 2);
    if (body.empty() && announced > 0) room = std::max(room, static_cast<std::size_t>(announced));
    if (body.empty() && request_.maxBody <= reservedWholeUpTo) room = bound;
    // A fresh string gets exactly the room asked for; reserve on a full one may double it.
    std::string larger;
    larger.reserve(std::min(room, bound) + bodySlack);
    larger.append(body);
    body.swap(larger);
  }
  body.append(data, length);
}

std::size_t CurlTransfer::receive(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<CurlTransfer*>(context);
  const std::size_t length = size * count;
  HttpResponse& response = transfer.response_;
  response.bytes += static_cast<std::int64_t>(length);
  if (transfer.received_ != nullptr) transfer.received_->add(static_cast<std::int64_t>(length));
  if (!transfer.headRead_ && transfer.request_.onHead) {
    try {
      transfer.readHead();
      transfer.request_.onHead(response);
    } catch (...) {
      transfer.callbackError_ = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  const std::int64_t room = transfer.request_.maxBody - (response.bytes - static_cast<std::int64_t>(length));
  if (static_cast<std::int64_t>(length) > room) {
    response.truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Waiting here holds the connection back: the server slows down to the rate.
  if (transfer.limiter_ != nullptr && !transfer.limiter_->take(static_cast<std::int64_t>(length), transfer.stop_)) {
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    if (transfer.request_.onData) {
      transfer.request_.onData(data, length);
    } else {
      transfer.keep(data, length);
    }
  } catch (...) {
    transfer.callbackError_ = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

int CurlTransfer::begin(void* context, char*, char*, int, int) {
  static_cast<CurlTransfer*>(context)->begun_ = true;
  return CURL_PREREQFUNC_OK;
}

// curl calls this at least once a second, also while a transfer stalls; on a
// connection's transfers, each time the connection moves them on.
int CurlTransfer::progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<CurlTransfer*>(context);
  if (transfer.stop_.stop_requested()) return 1;
  if (!transfer.request_.watch) return 0;
  try {
    transfer.request_.watch();
  } catch (...) {
    transfer.callbackError_ = std::current_exception();
    return 1;
  }
  return 0;
}

}  // namespace quill
