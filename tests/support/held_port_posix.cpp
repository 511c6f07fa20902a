/*
 * Reserves a loopback port by binding a TCP socket to it without listening, and keeps that socket
 * open until the new owner has tried to bind.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "platform/unique_fd.h"
#include "support/held_port.h"

namespace quill::testing {

struct HeldPort::Socket {
  UniqueFd fd;
};

HeldPort::HeldPort() : socket_(std::make_unique<Socket>()) {
  UniqueFd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int yes = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // SO_REUSEPORT has to be set before bind. Port 0 asks the system for a free port, and
  // getsockname writes its choice back into the address.
  if (!held || ::setsockopt(held.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 ||
      ::bind(held.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(held.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot hold a port");
  }
  port_ = ntohs(address.sin_port);
  socket_->fd = std::move(held);
}

HeldPort::~HeldPort() = default;

bool HeldPort::handOver(const std::function<bool()>& bind) {
  const bool bound = bind();
  // Let go only after the bind, also when it returned false.
  socket_->fd.reset();
  return bound;
}

}  // namespace quill::testing
