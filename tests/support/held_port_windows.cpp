/*
 * Reserves a loopback port with a bound Winsock socket that does not listen, and closes it just
 * before the new owner binds.
 */
#include <winsock2.h>

#include <system_error>

#include "support/held_port.h"

namespace quill::testing {

struct HeldPort::Socket {
  SOCKET handle = INVALID_SOCKET;
  bool started = false;

  void close() {
    if (handle != INVALID_SOCKET) ::closesocket(handle);
    handle = INVALID_SOCKET;
  }
  // The socket goes before Winsock does, and WSACleanup runs only to match a WSAStartup that
  // succeeded.
  ~Socket() {
    close();
    if (started) ::WSACleanup();
  }
};

HeldPort::HeldPort() : socket_(std::make_unique<Socket>()) {
  WSADATA data;
  if (const int failed = ::WSAStartup(MAKEWORD(2, 2), &data))
    throw std::system_error(failed, std::system_category(), "WSAStartup");
  socket_->started = true;
  socket_->handle = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (socket_->handle == INVALID_SOCKET ||
      ::bind(socket_->handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_->handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // socket_ is already built, so its destructor closes the socket and cleans up Winsock although
    // ~HeldPort does not run.
    throw std::system_error(::WSAGetLastError(), std::system_category(), "cannot hold a port");
  }
  port_ = ntohs(address.sin_port);
}

HeldPort::~HeldPort() = default;

bool HeldPort::handOver(const std::function<bool()>& bind) {
  socket_->close();
  return bind();
}

}  // namespace quill::testing
