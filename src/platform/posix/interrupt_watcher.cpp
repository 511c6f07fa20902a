#include "platform/interrupt_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace quill {
namespace {

constexpr int watched[] = {SIGINT, SIGTERM};
struct sigaction previous[2];

// A signal handler may only touch lock-free atomics and async-signal-safe calls.
std::atomic<int> wakeFd{-1};
std::atomic<bool> interruptedOnce{false};

extern "C" void onSignal(int signal) {
  if (interruptedOnce.exchange(true)) ::_exit(128 + signal);
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(wakeFd.load(), &byte, 1);
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void(int signal)> onInterrupt) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot watch for Ctrl-C");
  readEnd_.reset(ends[0]);
  writeEnd_.reset(ends[1]);
  interruptedOnce = false;
  wakeFd = writeEnd_.get();

  // The thread waits on the pipe: a signal's number wakes it, and so does 0 from the destructor.
  thread_ = std::thread([fd = readEnd_.get(), onInterrupt = std::move(onInterrupt)] {
    unsigned char byte = 0;
    while (true) {
      const auto got = ::read(fd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || byte == 0) return;
      onInterrupt(byte);
    }
  });

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(watched); ++i) ::sigaction(watched[i], &action, &previous[i]);
}

InterruptWatcher::~InterruptWatcher() {
  for (std::size_t i = 0; i < std::size(watched); ++i) ::sigaction(watched[i], &previous[i], nullptr);
  const unsigned char stop = 0;
  [[maybe_unused]] const auto written = ::write(writeEnd_.get(), &stop, 1);
  thread_.join();
  wakeFd = -1;
}

}  // namespace quill
