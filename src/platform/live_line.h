#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace quill {

// One line a person watches on a terminal, redrawn in place ("\r", the text, then the
// rest of the line erased) at most once an `interval` (the first line, and the first
// after a clear, at once), and erased when it is cleared or destroyed. When the stream is
// not a terminal nothing at all is written: pipes and files never see it. Never throws.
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
  // Draws `line` unless a line was drawn less than an interval ago (it is then drawn
  // with the next one that is due); a `finished` line is always drawn.
  void show(const std::string& line, bool finished = false);
  // Erases the line; the next show draws at once.
  void clear();
  // Runs `print`, which writes other lines to the same screen, with the line erased
  // first and drawn again after when a draw is due (else with the next show), so that
  // they do not run into each other.
  void around(const std::function<void()>& print);

 private:
  void erase();
  void draw();
  bool due() const;

  std::FILE* const stream_;
  const bool terminal_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::string text_;  // what is drawn, when `drawn_`
  bool drawn_ = false;
  bool fresh_ = true;                             // nothing drawn since the start or the last clear
  std::chrono::steady_clock::time_point last_{};  // of the last draw
};

}  // namespace quill
