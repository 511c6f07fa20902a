#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/handles.h"

namespace quill {

// Inheritable copies of this process's standard input, output and error, for a child to
// share. A stream this process lacks, cannot copy or (when asked) has on a console is
// none for the child. Never throws but for memory. Threads: any.
class SharedStreams {
 public:
  explicit SharedStreams(bool consolesToo = true);
  // Gives the child this handle (inheritable) as stream 0, 1 or 2 instead.
  void replace(int stream, win::OwnedHandle handle) { handles_[static_cast<std::size_t>(stream)] = std::move(handle); }
  std::array<void*, 3> handles() const { return {handles_[0].get(), handles_[1].get(), handles_[2].get()}; }

 private:
  std::array<win::OwnedHandle, 3> handles_;
};

// A program to start with CreateProcessW: the path as it stands (no search, no default
// extension), the arguments after it quoted as commandLineOf makes them.
struct ProcessStart {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // "NAME=value" entries in UTF-8; none: this process's environment.
  std::optional<std::vector<std::string>> environment;
  // Creation flags besides those the start needs itself (Unicode environment, extended
  // start-up information).
  unsigned long flags = 0;
  // The child's standard streams; it inherits these handles and no other of ours.
  const SharedStreams* streams = nullptr;
};

// Starts the program; the handle of its process. Throws std::system_error
// ("cannot start <program>") with the system's reason when it cannot be started.
win::OwnedHandle startProcess(const ProcessStart& start);

// A child's exit code as an exit status: its own number, but an end by Ctrl-C
// (STATUS_CONTROL_C_EXIT) is 130, as 128 + SIGINT is on Linux.
int exitStatusOf(unsigned long code);

}  // namespace quill
