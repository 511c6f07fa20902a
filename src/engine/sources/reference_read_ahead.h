#pragma once

#include <thread>

#include "engine/plans/transfer_plan.h"
#include "platform/root_folder.h"

namespace quill {

// Has the disk read the installed bytes that a transfer's patches and packs of changes
// refer to, in the order the transfer asks for their pieces, while the first bodies
// cross the network: by the time a body is decoded its references are in memory rather
// than read from the disk one member after another.
//
// Promises: only hints to the system, given on a thread of its own (one open of each
// referenced file beneath `root`, through no link); nothing is read into the launcher's
// memory, and what is read later is checked as always. A file that cannot be opened is
// passed over. Destroying it stops the hints and waits for the thread.
// Errors: none. Threads: its own; the plan and the root outlive it.
class ReferenceReadAhead {
 public:
  ReferenceReadAhead(const RootFolder& root, const TransferPlan& plan);

 private:
  std::jthread thread_;
};

}  // namespace quill
