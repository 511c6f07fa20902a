#include "net/http_session.h"

#include "net/curl_transfer.h"
#include "platform/c_handle.h"

#include <curl/curl.h>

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

}  // namespace

// The share handle, with the locks curl needs to use it from several threads, and the
// easy handles between transfers: a handle used again keeps its own machinery (a
// transfer on a fresh one costs a wake-up socket pair and more).
struct HttpSession::Shared {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idleMutex;
  std::vector<CHandle<CURL, curl_easy_cleanup>> idle;
  ExtraAuthorities authorities;

  explicit Shared(const std::filesystem::path& caFile) : authorities(caFile) {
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
    CHandle<CURL, curl_easy_cleanup> easy_;
  };
};

HttpSession::HttpSession(HttpSettings settings, Counter* received)
    : settings_(std::move(settings)),
      received_(received),
      limiter_(settings_.maxBytesPerSecond > 0 ? std::make_unique<RateLimiter>(settings_.maxBytesPerSecond) : nullptr),
      shared_(std::make_unique<Shared>(settings_.caFile)) {}

HttpSession::~HttpSession() = default;

const ExtraAuthorities& HttpSession::authorities() const { return shared_->authorities; }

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
    const std::int64_t share =
        std::max<std::int64_t>(1, std::min(settings_.minimumBytesPerSecond, settings_.maxBytesPerSecond / 4));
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
  CurlTransfer transfer(handle.get(), request,
                        {settings_, timeLimit(deadline(request), request.endBy), shared_->handle, shared_->authorities,
                         limiter_.get(), received_},
                        stop);
  return transfer.conclude(curl_easy_perform(handle.get()));
}

}  // namespace quill
