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
//
// Windows (CreateProcessW): the path is taken as it stands, with no search and no
// extension added; the arguments (UTF-8) are quoted so that the C runtime and
// CommandLineToArgvW split them back exactly (platform/windows/command_line.h). The
// child inherits its three standard streams and no other handle of ours. The status is
// its exit code as the system gives it (a crash's 0xC0000005 becomes a negative int),
// but an end by Ctrl-C (STATUS_CONTROL_C_EXIT) is 130, as SIGINT's is on Linux.
int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::optional<std::vector<std::string>>& environment = std::nullopt);

// Undoes a parent's choice to have this process's children reaped unseen (an ignored
// SIGCHLD, which is inherited), so that runAndWait gets the exit status of what it
// starts. Call once at the start, before any thread. Never fails. Windows: nothing to
// undo (a child's handle keeps its exit code).
void restoreChildWaiting();

// Runs a program with these arguments and returns what it printed on standard output
// (its first `maxBytes`) when it exited with status 0 within `limit`; nothing otherwise
// (it is killed when it takes longer). Its standard error is shown only when asked.
// Never throws for the program's sake. Windows: as runAndWait starts it; its output
// comes through a named pipe read with the time-out, and TerminateProcess kills it.
struct OutputLimits {
  std::chrono::milliseconds time;
  std::size_t maxBytes = 65536;
  bool showErrors = false;
};
std::optional<std::string> outputOf(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                    const OutputLimits& limits);

// This process's environment with one variable set ("NAME=value"), added or replacing.
// Windows: in UTF-8, from the system's block; the name replaces one in any case, as
// Windows matches names.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value);

}  // namespace quill
