#pragma once

#include <filesystem>
#include <string>

namespace quill::testing {

// nginx serving a store folder on 127.0.0.1 and a free port, with the project's own
// configuration, for as long as the object lives.
class NginxServer {
 public:
  explicit NginxServer(const std::filesystem::path& store, long bytesPerSecond = 0);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::string base() const;
  // How many requests for this path (such as "/files/<digest>") the access log holds.
  int requests(const std::string& path) const;

 private:
  std::filesystem::path prefix_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace quill::testing
