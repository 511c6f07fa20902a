#include "platform/log_file.h"

#include <chrono>
#include <string>

// What both forms share: each has its own rotation, write and time stamps.
namespace quill {

LogFile::LogFile(std::filesystem::path path, std::int64_t rotateSize)
    : path_(std::move(path)), rotateSize_(rotateSize) {}

void LogFile::append(std::string_view line) noexcept {
  try {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::string record = utcTimestamp(now) + " [" + std::to_string(processId()) + "] ";
    record.append(line);
    record.push_back('\n');

    std::lock_guard lock(mutex_);
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    rotateIfFull();
    write(record);
  } catch (...) {
    // Out of memory while formatting: the line is lost, the run goes on.
  }
}

}  // namespace quill
