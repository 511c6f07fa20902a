#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <windows.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/interrupt_steps.h"
#include "platform/windows/console_events.h"

namespace quill {
namespace {

// Handlers between reading wakeFd and writing to it: the pipe stays open until none is.
// Each runs on a thread the system starts for its event, beside the watcher's.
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
  const int fd = interrupts::wakeFd.load();
  if (signal == 0 || fd < 0) {
    --writing;
    return false;
  }
  if (interrupts::interruptedOnce.exchange(true)) ::_exit(128 + signal);
  interrupts::writeWake(fd, static_cast<unsigned char>(signal));
  --writing;
  if (signal == SIGINT) return true;
  // The system ends the process as soon as the handler of a close, logoff or shutdown
  // returns. Holding it here lets the run unwind and the process end with its own
  // status, 143, within the few seconds the system allows.
  for (;;) ::Sleep(INFINITE);
}

namespace interrupts {

std::pair<int, int> makeWakePipe() {
  int ends[2];
  if (::_pipe(ends, 64, _O_BINARY | _O_NOINHERIT) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot watch for Ctrl-C");
  }
  return {ends[0], ends[1]};
}

int readWake(int fd) {
  unsigned char byte = 0;
  return ::_read(fd, &byte, 1) == 1 ? byte : -1;
}

void writeWake(int fd, unsigned char byte) noexcept { [[maybe_unused]] const int written = ::_write(fd, &byte, 1); }

void watch() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void unwatch() {
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  wakeFd = -1;
  while (writing.load() != 0) std::this_thread::yield();
}

}  // namespace interrupts
}  // namespace quill
