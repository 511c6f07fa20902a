#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace quill::testing {

// A pseudo-terminal whose far end a test hands to what it runs as a terminal (its
// `terminal()` descriptor), raw so that bytes pass unchanged, and whose near end is read
// here as they come: what a person would have seen on that terminal.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    const char* name = ::ptsname(master_);
    if (name == nullptr) throw std::runtime_error("no pty name");
    terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw std::runtime_error("cannot open the pty");
    termios settings{};
    ::tcgetattr(terminal_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(terminal_, TCSANOW, &settings);
    reader_ = std::thread([this] { collect(); });
  }
  ~PseudoTerminal() {
    closeTerminal();
    reader_.join();
    ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int terminal() const { return terminal_; }
  // Once every program given the terminal has been started (they hold copies of it):
  // the reading ends when the last of them closes it.
  void closeTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    terminal_ = -1;
  }
  // Waits until the terminal has shown `text`; false when it did not in time.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.find(text) != std::string::npos; });
  }
  // Waits until the far end is closed everywhere; everything it showed.
  std::string whenClosed() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_; });
    return shown_;
  }
  std::string shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void collect() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // EIO once no one holds the far end
      std::lock_guard lock(mutex_);
      shown_.append(buffer, static_cast<std::size_t>(got));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  int master_ = -1;
  int terminal_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string shown_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace quill::testing
