/*
 * Turns SIGINT and SIGTERM into bytes on a pipe, so that ordinary code can wait for them in
 * readWake. The handler only sets a flag and writes the signal number. wakeFd must hold the pipe's
 * write end before watch is called, and unwatch puts back the handlers that watch saved.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/interrupt_steps.h"

namespace quill::interrupts {
namespace {

constexpr int watched[] = {SIGINT, SIGTERM};
struct sigaction previous[2];

// A signal handler may only touch lock-free atomics and async-signal-safe calls.
extern "C" void onSignal(int signal) {
  // A second signal ends the process at once: SIGINT is 2, so the exit status is then 130.
  if (interruptedOnce.exchange(true)) ::_exit(128 + signal);
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(wakeFd.load(), &byte, 1);
}

}  // namespace

std::pair<int, int> makeWakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot watch for Ctrl-C");
  return {ends[0], ends[1]};
}

int readWake(int fd) {
  unsigned char byte = 0;
  while (true) {
    const auto got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // -1 stands for the end of the pipe or a read error.
    return got == 1 ? byte : -1;
  }
}

void writeWake(int fd, unsigned char byte) noexcept { [[maybe_unused]] const auto written = ::write(fd, &byte, 1); }

void watch() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(watched); ++i) ::sigaction(watched[i], &action, &previous[i]);
}

void unwatch() {
  for (std::size_t i = 0; i < std::size(watched); ++i) ::sigaction(watched[i], &previous[i], nullptr);
}

}  // namespace quill::interrupts
