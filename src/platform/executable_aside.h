#pragma once

#include <filesystem>
#include <optional>

namespace quill {

// The running launcher's executable, moved out of the bundle that a self-update swaps
// while it runs, and put back when the swap fails.
//
// Linux: does nothing. A running program's file renames and deletes as any other, so
// the bundle moves as a whole with the executable in it.
//
// Windows: the system holds a running executable open. It can be renamed, but not
// deleted or replaced, and no folder above it can be renamed while it runs. So the
// executable of this process, when it lies inside `bundle`, is moved to
// ".launcher-aside-<process id>.exe" (or "-<process id>-<n>.exe" where that is taken) in
// the folder that holds the bundle: on the same volume, which a rename needs, and where
// removeSetAsideExecutables finds it once this process has ended. This process runs on
// from there.
//
// Errors: the constructor throws std::system_error when the executable cannot be moved
// (nothing changed then). Putting it back ignores failures: the swap that failed has left
// the bundle as it was, so nothing stands in the way but the disk itself. Threads: the
// self-update's only; one at a time.
class RunningExecutableAside {
 public:
  explicit RunningExecutableAside(const std::filesystem::path& bundle);
  // Puts the executable back where it was, unless kept.
  ~RunningExecutableAside();
  RunningExecutableAside(const RunningExecutableAside&) = delete;
  RunningExecutableAside& operator=(const RunningExecutableAside&) = delete;

  // The swap is done: the executable stays aside until a later start removes it.
  void keep() { kept_ = true; }
  // Where it went; nothing where it stayed.
  const std::optional<std::filesystem::path>& path() const { return aside_; }

 private:
  std::filesystem::path from_;
  std::optional<std::filesystem::path> aside_;
  bool kept_ = false;
};

// Removes the executables that self-updates set aside beside `bundle` (an ".app"
// folder; anything else has none), each once the process that ran from it has ended:
// one that still runs stays for a later start. Linux: nothing to remove. Never throws.
void removeSetAsideExecutables(const std::filesystem::path& bundle);

}  // namespace quill
