#include "platform/live_line.h"

#include "platform/terminal.h"

namespace quill {

LiveLine::LiveLine(std::FILE* stream, std::chrono::milliseconds interval)
    : stream_(stream), terminal_(isTerminal(stream)), interval_(interval) {}

LiveLine::~LiveLine() { clear(); }

void LiveLine::show(const std::string& line, bool finished) {
  if (!terminal_) return;
  const std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && !finished && now - last_ < interval_) return;
  last_ = now;
  text_ = line;
  draw();
}

void LiveLine::clear() {
  if (!terminal_) return;
  const std::lock_guard lock(mutex_);
  erase();
}

void LiveLine::around(const std::function<void()>& print) {
  if (!terminal_) {
    print();
    return;
  }
  const std::lock_guard lock(mutex_);
  const bool wasDrawn = drawn_;
  erase();
  print();
  if (wasDrawn) draw();
}

void LiveLine::erase() {
  if (!drawn_) return;
  drawn_ = false;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
}

void LiveLine::draw() {
  drawn_ = true;
  std::fprintf(stream_, "\r\033[K%s", text_.c_str());
  std::fflush(stream_);
}

}  // namespace quill
