#pragma once

#include <string>

#include "formats/records.h"
#include "platform/root_folder.h"

namespace quill {

// The player's choice of channel and build as the install root keeps it: choice.json,
// beside installed.json, while it is not the default channel's newest build.
//
// Promises: `read` never throws: a missing record is the empty choice, and one that
// cannot be read or decoded is the empty choice too, `problem` saying why. `write`
// replaces the record in one step beneath the root (a new file under a random name,
// synced, renamed over it, the root synced), never following a link; the empty choice
// removes it. Errors: `write` throws std::system_error. Threads: the run's thread,
// holding the root's lock.
class ChoiceRecord {
 public:
  explicit ChoiceRecord(const RootFolder& root) : root_(root) {}

  PlayerChoice read();
  void write(const PlayerChoice& choice) const;
  // Why the last read found no usable record where there was a file; empty otherwise.
  const std::string& problem() const { return problem_; }

 private:
  const RootFolder& root_;
  std::string problem_;
};

}  // namespace quill
