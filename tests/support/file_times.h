#pragma once

#ifdef _WIN32
#include <cstdint>
#include <filesystem>

namespace quill::testing {

// A file's last write time as Windows keeps it, in 100 ns steps since 1601, read and set
// exactly: libstdc++'s MinGW setter of std::filesystem::last_write_time keeps whole
// seconds only. Each throws std::system_error where the file cannot be opened or set.
std::int64_t modifiedTicks(const std::filesystem::path& path);
void setModifiedTicks(const std::filesystem::path& path, std::int64_t ticks);

// The ticks of a time given as seconds and nanoseconds since 1970.
constexpr std::int64_t ticksOf(std::int64_t seconds, long nanoseconds) {
  return (seconds + 11'644'473'600) * 10'000'000 + nanoseconds / 100;
}

}  // namespace quill::testing
#endif
