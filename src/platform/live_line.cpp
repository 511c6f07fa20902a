/*
 * Keeps one status line current on a terminal. Callers hand in text, which is stored at once but
 * drawn only when the interval allows; drawn_ tells whether there is something on screen to erase,
 * fresh_ whether the next text skips the interval.
 */
#include "platform/live_line.h"

#include "platform/terminal.h"

namespace quill {

LiveLine::LiveLine(std::FILE* stream, std::chrono::milliseconds interval)
    : stream_(stream), terminal_(isTerminal(stream)), interval_(interval) {}

LiveLine::~LiveLine() { clear(); }

void LiveLine::show(const std::string& line, bool finished) {
  if (!terminal_) return;
  const std::lock_guard lock(mutex_);
  // Stored even when not drawn, so that a later draw from around shows the newest text.
  text_ = line;
  if (fresh_ || finished || due()) draw();
}

void LiveLine::clear() {
  if (!terminal_) return;
  const std::lock_guard lock(mutex_);
  erase();
  text_.clear();
  fresh_ = true;
}

void LiveLine::around(const std::function<void()>& print) {
  if (!terminal_) {
    print();
    return;
  }
  const std::lock_guard lock(mutex_);
  erase();
  print();
  // Drawn again only when a draw is due: lines printed in a burst do not make it flicker.
  if (!text_.empty() && due()) draw();
}

bool LiveLine::due() const { return std::chrono::steady_clock::now() - last_ >= interval_; }

// Expects mutex_ to be held, as draw does.
void LiveLine::erase() {
  if (!drawn_) return;
  drawn_ = false;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
}

void LiveLine::draw() {
  drawn_ = true;
  fresh_ = false;
  last_ = std::chrono::steady_clock::now();
  std::fprintf(stream_, "\r\033[K%s", text_.c_str());
  std::fflush(stream_);
}

}  // namespace quill
