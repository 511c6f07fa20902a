#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/live_line.h"
#include "publish/publisher.h"

namespace quill {

// Bytes as decimal megabytes with one decimal, as the tool prints them: "512.0".
std::string megabytesText(std::int64_t bytes);

// Progress as one line on a terminal ("hashed 120 of 2005 files · 512.0 of
// 1070.3 MB · 37 new objects"), redrawn at most ten times a second and cleared at the
// end. Nothing is drawn when the stream is not a terminal: logs stay clean.
class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* stream) : line_(stream) {}

  void show(const PublishCounts& counts);
  // Any other line; the last one (`finished`) is always drawn.
  void show(const std::string& line, bool finished) { line_.show(line, finished); }

 private:
  LiveLine line_;
};

}  // namespace quill
