#pragma once

#include <filesystem>
#include <string>

namespace quill::testing {

// tinyproxy on 127.0.0.1 and a free port, for as long as the object lives. When it
// cannot start (not installed, refused), `why` says so and `started` is false.
class HttpProxy {
 public:
  HttpProxy();
  ~HttpProxy();
  HttpProxy(const HttpProxy&) = delete;
  HttpProxy& operator=(const HttpProxy&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  std::string url() const;  // "http://127.0.0.1:<port>/"
  // How many requests for URLs containing this text the proxy passed on.
  int requests(const std::string& urlPart) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  int pid_ = -1;
  std::string why_;
};

}  // namespace quill::testing
