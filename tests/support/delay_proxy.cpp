/*
 * Relays TCP connections on the loopback address to a target port and holds data back for a fixed
 * time in each direction, so a local server seems far away. The constructor binds and listens
 * before it starts the one thread, and from then on that thread alone works on the Relay. Each
 * round polls all sockets, queues what arrived with the time it falls due, and sends on what is
 * due. The end of a stream travels the same way, after its last byte.
 */
#include "support/delay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace quill::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so it is closed once.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept {
    // The old descriptor passes to other and is closed when that object goes.
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// One thread serves all connections, so a single blocking call would stall the rest.
void nonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Small writes must leave at once; Nagle's algorithm could hold them back and add to the set
  // delay.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Data read from one side, held until its time to reach the other.
struct Direction {
  // The delay is the same for each piece and the clock is steady, so due times never fall from
  // front to back and checking the first piece is enough.
  struct Piece {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Piece> held;
  bool ended = false;     // the reading side closed
  bool shutDown = false;  // passed on to the writing side
};

struct Pair {
  Socket client;
  Socket server;
  Direction up;    // client to server
  Direction down;  // server to client
  bool broken = false;
};

}  // namespace

struct DelayProxy::Relay {
  Socket listener;
  int target = 0;
  std::chrono::milliseconds oneWay{};
  std::list<Pair> pairs;

  void accept() {
    Socket client(::accept(listener.get(), nullptr, nullptr));
    if (client.get() < 0) return;
    Socket server(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = loopback(target);
    // The socket still blocks here, so the connection is made or refused before the pair exists.
    // On failure both sockets close on return and the client sees its connection end.
    if (::connect(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    nonBlocking(client.get());
    nonBlocking(server.get());
    pairs.push_back(Pair{std::move(client), std::move(server), {}, {}, false});
  }

  void read(int from, Direction& direction, bool& broken) {
    char buffer[65536];
    const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    if (got > 0) {
      direction.held.push_back({Clock::now() + oneWay, std::string(buffer, static_cast<std::size_t>(got))});
    } else if (got == 0) {
      // Only this direction ends. The other may still carry data, such as the answer to a client
      // that has finished sending.
      direction.ended = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      broken = true;
    }
  }

  // Writes what is due; the end of the stream follows the last byte, just as late.
  void write(int to, Direction& direction, bool& broken) {
    const auto now = Clock::now();
    while (!direction.held.empty() && direction.held.front().due <= now) {
      std::string& bytes = direction.held.front().bytes;
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
      // end the test process.
      const ssize_t sent = ::send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        // A full socket is no failure: the piece stays in front until poll reports room.
        if (errno != EAGAIN && errno != EINTR) broken = true;
        return;
      }
      bytes.erase(0, static_cast<std::size_t>(sent));
      if (!bytes.empty()) return;
      direction.held.pop_front();
    }
    if (direction.held.empty() && direction.ended && !direction.shutDown) {
      ::shutdown(to, SHUT_WR);
      direction.shutDown = true;
    }
  }

  // How long poll may sleep before some held data falls due.
  int nextDue() const {
    // The limit of 50 ms also bounds how long a stop request can go unseen, as it is checked once
    // per round.
    auto wait = std::chrono::milliseconds(50);
    const auto now = Clock::now();
    for (const Pair& pair : pairs) {
      for (const Direction* direction : {&pair.up, &pair.down}) {
        if (direction->held.empty()) continue;
        // What is due already waits for its socket to take it (POLLOUT).
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(direction->held.front().due - now);
        // The time left is rounded up, so 0.4 ms counts as 1. Rounded down it would be 0 and pass
        // for data already due, which sets no limit here.
        if (left > std::chrono::milliseconds(0)) wait = std::min(left, wait);
      }
    }
    return static_cast<int>(wait.count());
  }

  void run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      // The listener is entry 0 and each pair takes the next two, client then server: the first
      // pair has 1 and 2, the second 3 and 4.
      std::vector<pollfd> watched{{listener.get(), POLLIN, 0}};
      const auto now = Clock::now();
      // POLLOUT is asked for only when something is due, since an idle socket is nearly always
      // writable and would wake poll at once.
      const auto events = [&](const Direction& reading, const Direction& writing) {
        // Reading on while data waits keeps every piece's delay exact.
        const bool due = !writing.held.empty() && writing.held.front().due <= now;
        return static_cast<short>((reading.ended ? 0 : POLLIN) | (due ? POLLOUT : 0));
      };
      for (const Pair& pair : pairs) {
        const short client = events(pair.up, pair.down);
        const short server = events(pair.down, pair.up);
        // A socket with nothing to wait for is left out: a closed one would wake poll at once.
        watched.push_back({client != 0 ? pair.client.get() : -1, client, 0});
        watched.push_back({server != 0 ? pair.server.get() : -1, server, 0});
      }
      ::poll(watched.data(), watched.size(), nextDue());
      // A hang-up or an error counts as readable, so that recv() reports it and read() marks the
      // end or the break.
      const auto readable = [&](std::size_t at) {
        return at < watched.size() && (watched[at].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      };
      // Pairs accepted after the poll come last and have nothing to read yet.
      std::size_t at = 1;
      // The index moves on by two even when a pair is erased, because watched still has the
      // entries of that pair.
      for (auto it = pairs.begin(); it != pairs.end(); at += 2) {
        Pair& pair = *it;
        if (readable(at)) read(pair.client.get(), pair.up, pair.broken);
        if (readable(at + 1)) read(pair.server.get(), pair.down, pair.broken);
        write(pair.server.get(), pair.up, pair.broken);
        write(pair.client.get(), pair.down, pair.broken);
        const bool done = pair.up.shutDown && pair.down.shutDown;
        it = pair.broken || done ? pairs.erase(it) : std::next(it);
      }
      if ((watched[0].revents & POLLIN) != 0) accept();
    }
  }
};

DelayProxy::DelayProxy(int target, std::chrono::milliseconds oneWay, int listen) : relay_(std::make_unique<Relay>()) {
  relay_->target = target;
  relay_->oneWay = oneWay;
  relay_->listener = Socket(::socket(AF_INET, SOCK_STREAM, 0));
  const int one = 1;
  ::setsockopt(relay_->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // With listen 0 the system picks a free port, and getsockname() writes it back into address for
  // port_.
  sockaddr_in address = loopback(listen);
  socklen_t length = sizeof address;
  if (::bind(relay_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(relay_->listener.get(), 128) != 0 ||
      ::getsockname(relay_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("delay proxy: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, so a failure above leaves no thread behind. The Relay lives on the heap, so the
  // plain pointer stays good if the owning pointer moves.
  thread_ = std::jthread([relay = relay_.get()](std::stop_token stop) { relay->run(stop); });
}

DelayProxy::~DelayProxy() {
  thread_.request_stop();
  // Joined before any member is destroyed, because the thread uses the Relay until run() returns.
  thread_.join();
}

}  // namespace quill::testing
