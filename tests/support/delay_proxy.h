#pragma once

#include <chrono>
#include <memory>
#include <thread>

namespace quill::testing {

// A TCP proxy on 127.0.0.1 (on `listen`, or a free port when it is 0) that holds every piece of data a set time in
// each direction before passing it on to 127.0.0.1:<target>: a line with a round trip of
// twice that, for as long as the object lives.
class DelayProxy {
 public:
  DelayProxy(int target, std::chrono::milliseconds oneWay, int listen = 0);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int port() const { return port_; }

 private:
  struct Relay;
  int port_ = 0;
  std::unique_ptr<Relay> relay_;
  std::jthread thread_;
};

}  // namespace quill::testing
