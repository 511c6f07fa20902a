/*
 * Formats publish counts as one line of text and passes it to the LiveLine, marked finished once
 * every file is done.
 */
#include "publish/progress_line.h"

namespace quill {

std::string megabytesText(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

void ProgressLine::show(const PublishCounts& counts) {
  // Returns before building text that would not be drawn.
  if (!line_.onTerminal()) return;
  show("hashed " + std::to_string(counts.filesDone) + " of " + std::to_string(counts.files) + " files · " +
           megabytesText(counts.bytesDone) + " of " + megabytesText(counts.bytes) + " MB · " +
           std::to_string(counts.newObjects) + " new objects",
       counts.filesDone >= counts.files);
}

}  // namespace quill
