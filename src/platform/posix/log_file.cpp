/*
 * Appends records to a log file and shifts a full log to numbered names. write opens the file anew
 * for each record, so it creates a fresh one after a rotation; it does not rotate by itself, and
 * it drops a record it cannot write.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/unique_fd.h"

namespace quill {

std::string utcTimestamp(std::int64_t millisecondsSinceEpoch) {
  const std::time_t seconds = static_cast<std::time_t>(millisecondsSinceEpoch / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[96];
  // 1500 gives 1970-01-01T00:00:01.500Z.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millisecondsSinceEpoch % 1000));
  return text;
}

void LogFile::rotateIfFull() {
  struct stat status {};
  if (::lstat(path_.c_str(), &status) != 0 || status.st_size < rotateSize_) return;
  const std::string base = path_.string();
  // The highest number goes first, so that no file is overwritten before it has moved. With three
  // kept, .2 replaces .3 and then .1 becomes .2.
  for (int n = keptOldFiles - 1; n >= 1; --n) {
    ::rename((base + "." + std::to_string(n)).c_str(), (base + "." + std::to_string(n + 1)).c_str());
  }
  ::rename(base.c_str(), (base + ".1").c_str());
}

void LogFile::write(const std::string& record) {
  const UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return;
  [[maybe_unused]] const auto written = ::write(fd.get(), record.data(), record.size());
}

std::int64_t LogFile::processId() { return ::getpid(); }

}  // namespace quill
