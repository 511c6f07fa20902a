#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace quill {

// One line a person watches on a terminal, redrawn in place ("\r", the text, then the
// rest of the line erased) at most once an `interval`, and erased when it is cleared or
// destroyed. When the stream is not a terminal nothing at all is written: pipes and
// files never see it. Never throws but what the stream's writes throw (nothing).
//
// Threads: any, at once; each call is whole under a lock of its own. `around` holds
// that lock while `print` runs, so `print` must not call back into this line.
class LiveLine {
 public:
  explicit LiveLine(std::FILE* stream, std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  ~LiveLine();
  LiveLine(const LiveLine&) = delete;
  LiveLine& operator=(const LiveLine&) = delete;

  bool onTerminal() const { return terminal_; }
  // Draws `line` unless one was drawn less than an interval ago; a `finished` line is
  // always drawn.
  void show(const std::string& line, bool finished = false);
  // Erases the line; the next show draws at once.
  void clear();
  // Runs `print`, which writes other lines to the same screen, with the line erased
  // first and drawn again after, so that they do not run into each other.
  void around(const std::function<void()>& print);

 private:
  void erase();
  void draw();

  std::FILE* const stream_;
  const bool terminal_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::string text_;  // what is drawn, when `drawn_`
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace quill
