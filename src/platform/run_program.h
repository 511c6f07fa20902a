#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// Starts a program with these arguments (the program path is added in front) and
// waits for it to end; it shares this process's standard streams. Without an
// environment it gets this process's. Returns its exit status, or 128 + the signal
// that ended it. Throws std::system_error when it cannot be started.
int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::optional<std::vector<std::string>>& environment = std::nullopt);

// Undoes a parent's choice to have this process's children reaped unseen (an ignored
// SIGCHLD, which is inherited), so that runAndWait gets the exit status of what it
// starts. Call once at the start, before any thread. Never fails.
void restoreChildWaiting();

// Runs a program with these arguments and returns what it printed on standard output
// (its first `maxBytes`) when it exited with status 0 within `limit`; nothing otherwise
// (it is killed when it takes longer). Its standard error is shown only when asked.
// Never throws for the program's sake.
struct OutputLimits {
  std::chrono::milliseconds time;
  std::size_t maxBytes = 65536;
  bool showErrors = false;
};
std::optional<std::string> outputOf(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                    const OutputLimits& limits);

// This process's environment with one variable set ("NAME=value"), added or replacing.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value);

}  // namespace quill
