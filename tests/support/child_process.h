#pragma once

#ifdef _WIN32
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quill::testing {

// A program started directly, with its two output streams collected apart while it
// runs: on Windows through CreateProcessW (process_windows.cpp), with the same calls as
// the POSIX form (child_process_posix.h) but for signals, which Windows has not.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {});
  ~ChildProcess();  // ends the program if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60));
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
