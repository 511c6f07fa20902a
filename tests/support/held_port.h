#pragma once

#include <functional>
#include <memory>

namespace quill::testing {

// A free port on 127.0.0.1 held by a socket that does not listen, so that connections to
// it are refused until a server takes it over. Throws std::system_error when no port
// can be had. One thread uses it.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int port() const { return port_; }

  // Lets `bind` take the port and gives its answer; the port is no longer held after.
  // On Linux the server binds beside the held socket (both set SO_REUSEPORT), so no
  // other socket can take the port in between; Windows has no such sharing (the server
  // binds it exclusively), so the port is let go just before.
  bool handOver(const std::function<bool()>& bind);

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
  int port_ = 0;
};

}  // namespace quill::testing
