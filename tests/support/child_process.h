#pragma once

#ifdef _WIN32
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quill::testing {

// Where the program's streams go. Windows' form has no descriptors to hand over (a
// terminal there is a console, not a file): only the one pipe for both, as "2>&1" gives.
struct ChildStreams {
  bool errorsToOutput = false;
};

// A program started directly, with its two output streams collected apart while it
// runs: on Windows through CreateProcessW (process_windows.cpp), with the same calls as
// the POSIX form (child_process_posix.h) but for signals, which Windows has not.
class ChildProcess {
 public:
  using Streams = ChildStreams;

  ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {},
               Streams streams = {});
  ~ChildProcess();  // ends the program if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool waitForErrors(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The system's number of the program.
  long pid() const;
  // The most memory the program held at once (its peak working set), once it has ended.
  long peakMemoryKiB() const;
  // Waits for the end; the exit status.
  int wait();
  std::string output();
  std::string errors();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quill::testing
#else
#include "support/child_process_posix.h"
#endif
