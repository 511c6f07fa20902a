#include "platform/open_application.h"

#include <windows.h>

#include <system_error>

#include "platform/bundle_executable.h"
#include "platform/windows/process_start.h"

namespace quill {

int openApplication(const std::filesystem::path& bundle) {
  // Its own process group and no console of ours: neither Ctrl-C nor closing the
  // launcher's console reaches the game. Output that goes to a pipe or file is shared,
  // as on Linux; a console is not.
  const SharedStreams streams(false);
  // The name the bundle gives, with ".exe" after it first.
  const std::filesystem::path stem = bundle.stem();
  ProcessStart start{bundleExecutable(bundle, {stem.native() + L".exe", stem}),
                     {},
                     std::nullopt,
                     CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB,
                     &streams};
  try {
    startProcess(start);
  } catch (const std::system_error& error) {
    // A job that keeps its processes (one that ends them with the launcher, say) refuses
    // the breakaway; the game then starts inside it.
    if (error.code().value() != ERROR_ACCESS_DENIED) throw;
    start.flags &= ~static_cast<unsigned long>(CREATE_BREAKAWAY_FROM_JOB);
    startProcess(start);
  }
  return 0;
}

}  // namespace quill
