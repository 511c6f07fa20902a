#pragma once

#include <chrono>
#include <vector>

namespace quill {

// How file work waits out a file that another program holds open. Windows refuses to
// rename over, or to remove, a file in use (a game running from it, a file opened
// without FILE_SHARE_DELETE, a locked range); such a refusal is tried again after each
// of these pauses, and one that outlasts them all is the error isFileInUse
// (disk_errors.h) tells. Each attempt either happens whole or changes nothing. Nothing
// waits on Linux, where a file in use is replaced like any other.
struct BusyFileRetries {
  // Some 1.5 s in all by default; tests shorten them.
  std::vector<std::chrono::milliseconds> pauses{std::chrono::milliseconds(50), std::chrono::milliseconds(100),
                                                std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                                                std::chrono::milliseconds(800)};
};

// The pauses in effect for the whole process, and their change. Threads: any.
BusyFileRetries busyFileRetries();
void setBusyFileRetries(BusyFileRetries retries);

}  // namespace quill
