#pragma once

#ifndef _WIN32
#include <sys/wait.h>

#include <cstdio>
#endif
#include <string>

namespace quill::testing {

struct ProcessRun {
  std::string output;
  int status = -1;
};

#ifndef _WIN32
// Runs a shell command line and collects what it prints on both streams, or on
// standard output alone.
inline ProcessRun runCommand(const std::string& command, bool withErrors = true) {
  FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) return {};
  ProcessRun run;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
#else
// The same on Windows, which has no such shell: the line is read as the tests write it,
// words bare or in single quotes, after an optional "env" with its "-u NAME" and
// "NAME=VALUE" (run_command_windows.cpp).
ProcessRun runCommand(const std::string& command, bool withErrors = true);
#endif

}  // namespace quill::testing
