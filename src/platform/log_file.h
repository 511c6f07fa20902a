#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace quill {

// Appends lines, each behind a UTC time stamp and the process id, to a log file kept
// for bug reports. When the file reaches `rotateSize` it becomes "<name>.1" (older
// ones move up to "<name>.3"; the oldest is dropped). A log that cannot be written is
// skipped: it never fails the caller. Thread-safe. On Windows the file is opened to
// append only (each write goes whole to the end), and a link at its path (a reparse
// point of a name surrogate) is not written through.
class LogFile {
 public:
  static constexpr std::int64_t defaultRotateSize = 1 << 20;
  static constexpr int keptOldFiles = 3;

  explicit LogFile(std::filesystem::path path, std::int64_t rotateSize = defaultRotateSize);

  void append(std::string_view line) noexcept;

  const std::filesystem::path& path() const { return path_; }

 private:
  void rotateIfFull();
  // Appends the record in one write, so that lines of two launchers (one self-updating
  // into the other) never mix within a line; a file that cannot be opened is skipped.
  void write(const std::string& record);
  // This process's id, as the system numbers it.
  static std::int64_t processId();

  std::filesystem::path path_;
  std::int64_t rotateSize_;
  std::mutex mutex_;
};

// "2026-12-16T23:07:41.123Z" for a moment given in milliseconds since 1970.
std::string utcTimestamp(std::int64_t millisecondsSinceEpoch);

}  // namespace quill
