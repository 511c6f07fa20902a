#include "publish/progress_line.h"

#include "platform/terminal.h"

namespace quill {

std::string megabytesText(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

ProgressLine::ProgressLine(std::FILE* stream) : stream_(stream), terminal_(isTerminal(stream)) {}

ProgressLine::~ProgressLine() {
  if (drawn_) std::fputs("\r\033[K", stream_);
}

void ProgressLine::show(const PublishCounts& counts) {
  if (!terminal_) return;
  show("hashed " + std::to_string(counts.filesDone) + " of " + std::to_string(counts.files) + " files · " +
           megabytesText(counts.bytesDone) + " of " + megabytesText(counts.bytes) + " MB · " +
           std::to_string(counts.newObjects) + " new objects",
       counts.filesDone >= counts.files);
}

void ProgressLine::show(const std::string& line, bool finished) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && !finished && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  drawn_ = true;
  std::fprintf(stream_, "\r\033[K%s", line.c_str());
  std::fflush(stream_);
}

}  // namespace quill
