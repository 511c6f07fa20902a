/*
 * Appends records to a log file, moves a full one aside under numbered names, and formats UTC
 * times. Files are opened afresh for each record, and failures to open, write or rename are
 * ignored, so logging does not stop the program.
 */
#include "platform/log_file.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/windows/beneath.h"
#include "platform/windows/handles.h"

namespace quill {
namespace {

std::wstring numbered(const std::filesystem::path& path, int n) { return path.native() + L"." + std::to_wstring(n); }

}  // namespace

std::string utcTimestamp(std::int64_t millisecondsSinceEpoch) {
  using namespace std::chrono;
  const sys_time<milliseconds> moment{milliseconds(millisecondsSinceEpoch)};
  // Rounds down, not toward zero, so times before 1970 work: -1 gives day -1 and 23:59:59.999 on
  // 1969-12-31.
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{moment - day};
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

void LogFile::rotateIfFull() {
  WIN32_FILE_ATTRIBUTE_DATA status{};
  if (!::GetFileAttributesExW(win::longPath(path_).c_str(), GetFileExInfoStandard, &status)) return;
  const auto size =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow);
  if (size < rotateSize_) return;
  // Goes from the highest number down so that no file is overwritten before it has moved. With
  // keptOldFiles at 3, 2 becomes 3 (replacing the oldest), 1 becomes 2, and the current file then
  // becomes 1.
  for (int n = keptOldFiles - 1; n >= 1; --n) {
    ::MoveFileExW(win::longPath(numbered(path_, n)).c_str(), win::longPath(numbered(path_, n + 1)).c_str(),
                  MOVEFILE_REPLACE_EXISTING);
  }
  ::MoveFileExW(win::longPath(path_).c_str(), win::longPath(numbered(path_, 1)).c_str(), MOVEFILE_REPLACE_EXISTING);
}

void LogFile::write(const std::string& record) {
  // Opened to append only: each write goes whole to the end.
  const win::OwnedHandle file = win::own(
      ::CreateFileW(win::longPath(path_).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, win::shareAll,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // The open does not follow a link, so one found at the path is seen here and the record is
  // dropped.
  if (!file || win::isLink(file.get())) return;
  DWORD written = 0;
  ::WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
}

std::int64_t LogFile::processId() { return ::GetCurrentProcessId(); }

}  // namespace quill
