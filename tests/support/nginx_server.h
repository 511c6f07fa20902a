#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quill::testing {

// A caching edge (as a CDN is) in front of an origin's base URL.
struct CacheInFront {
  std::string origin;
};

// HTTPS (with HTTP/2 offered through ALPN) with this certificate; every request may be
// sent on elsewhere by a redirect instead of being answered.
struct Tls {
  std::filesystem::path certificate;
  std::filesystem::path key;
  std::string redirectTo = "";  // a base URL the request's path is appended to
  long bytesPerSecond = 0;      // of each request; 0 for no limit
  int streamsAtMost = 0;        // HTTP/2 streams of a connection at once; 0 for nginx's own
};

// nginx on 127.0.0.1 and a free port, with the project's own configuration, for as
// long as the object lives: serving a store folder, or caching in front of an origin.
class NginxServer {
 public:
  explicit NginxServer(const std::filesystem::path& store, long bytesPerSecond = 0);
  explicit NginxServer(const CacheInFront& cache);
  NginxServer(const std::filesystem::path& store, const Tls& tls);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::string base() const;
  int port() const { return port_; }
  // How many requests for this path (such as "/files/<digest>") the access log holds.
  int requests(const std::string& path) const;
  // How many connections carried requests whose path starts with `prefix`, and the most
  // such requests one connection carried.
  int connectionsFor(const std::string& prefix) const;
  int mostOnOneConnection(const std::string& prefix) const;
  // How many requests of any path came over this protocol ("HTTP/2.0"; "" for all).
  int requestsOver(const std::string& protocol) const;
  // How many requests of any path were answered with this status.
  int answeredWith(int status) const;
  // How many of them a caching edge answered from its cache.
  int cacheHits(const std::string& path) const;

 private:
  void start(const char* configTemplate, const std::vector<std::pair<std::string, std::string>>& values,
             const Tls* tls = nullptr);

  std::filesystem::path prefix_;
  bool secure_ = false;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace quill::testing
