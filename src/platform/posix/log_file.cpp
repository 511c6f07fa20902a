#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/unique_fd.h"

namespace quill {

LogFile::LogFile(std::filesystem::path path, std::int64_t rotateSize)
    : path_(std::move(path)), rotateSize_(rotateSize) {}

std::string utcTimestamp(std::int64_t millisecondsSinceEpoch) {
  const std::time_t seconds = static_cast<std::time_t>(millisecondsSinceEpoch / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millisecondsSinceEpoch % 1000));
  return text;
}

void LogFile::rotateIfFull() {
  struct stat status {};
  if (::lstat(path_.c_str(), &status) != 0 || status.st_size < rotateSize_) return;
  const std::string base = path_.string();
  for (int n = keptOldFiles - 1; n >= 1; --n) {
    ::rename((base + "." + std::to_string(n)).c_str(), (base + "." + std::to_string(n + 1)).c_str());
  }
  ::rename(base.c_str(), (base + ".1").c_str());
}

void LogFile::append(std::string_view line) noexcept {
  try {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::string record = utcTimestamp(now) + " [" + std::to_string(::getpid()) + "] ";
    record.append(line);
    record.push_back('\n');

    std::lock_guard lock(mutex_);
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    rotateIfFull();
    // Appended in one write, so lines of two launchers (one self-updating into the
    // other) never mix within a line.
    const UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return;
    [[maybe_unused]] const auto written = ::write(fd.get(), record.data(), record.size());
  } catch (...) {
    // Out of memory while formatting: the line is lost, the run goes on.
  }
}

}  // namespace quill
