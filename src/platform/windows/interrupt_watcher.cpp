#include "platform/interrupt_watcher.h"

#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/windows/console_events.h"

namespace quill {
namespace {

// The handler runs on a thread the system starts for each event, and the watcher's
// thread may be gone by then: only atomics and the pipe pass between them.
std::atomic<int> wakeFd{-1};
std::atomic<bool> interruptedOnce{false};
// Handlers between reading wakeFd and writing to it: the pipe stays open until none is.
std::atomic<int> writing{0};

// Ctrl-C and Ctrl-Break ask the program to stop, as SIGINT does; the console's close,
// a logoff and a shutdown end it, as SIGTERM does.
int signalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return SIGINT;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return SIGTERM;
    default:
      return 0;
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) { return deliverConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

bool deliverConsoleEvent(unsigned long event) {
  const int signal = signalOf(event);
  ++writing;
  const int fd = wakeFd.load();
  if (signal == 0 || fd < 0) {
    --writing;
    return false;
  }
  if (interruptedOnce.exchange(true)) ::_exit(128 + signal);
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const int written = ::_write(fd, &byte, 1);
  --writing;
  if (signal == SIGINT) return true;
  // The system ends the process as soon as the handler of a close, logoff or shutdown
  // returns. Holding it here lets the run unwind and the process end with its own
  // status, 143, within the few seconds the system allows.
  for (;;) ::Sleep(INFINITE);
}

InterruptWatcher::InterruptWatcher(std::function<void(int signal)> onInterrupt) {
  int ends[2];
  if (::_pipe(ends, 64, _O_BINARY | _O_NOINHERIT) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot watch for Ctrl-C");
  }
  readEnd_.reset(ends[0]);
  writeEnd_.reset(ends[1]);
  interruptedOnce = false;
  wakeFd = writeEnd_.get();

  // The thread waits on the pipe: a signal's number wakes it, and so does 0 from the destructor.
  thread_ = std::thread([fd = readEnd_.get(), onInterrupt = std::move(onInterrupt)] {
    unsigned char byte = 0;
    while (::_read(fd, &byte, 1) == 1 && byte != 0) onInterrupt(byte);
  });
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  wakeFd = -1;
  while (writing.load() != 0) std::this_thread::yield();
  const unsigned char stop = 0;
  [[maybe_unused]] const int written = ::_write(writeEnd_.get(), &stop, 1);
  thread_.join();
}

}  // namespace quill
