#include "platform/open_application.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/file_io.h"
#include "platform/windows/process_start.h"
#include "platform/windows/wide_text.h"

namespace quill {
namespace {

// As on Linux, with the name the bundle gives and ".exe" after it tried first.
std::filesystem::path bundleExecutable(const std::filesystem::path& bundle) {
  const std::filesystem::path folder = bundle / "Contents" / "MacOS";
  for (const auto& named : {folder / (bundle.stem().native() + L".exe"), folder / bundle.stem()}) {
    if (isExecutableFile(named)) return named;
  }
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (isExecutableFile(entry.path())) candidates.push_back(entry.path());
  }
  if (candidates.empty()) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "no executable in " + utf8Of(folder));
  }
  return *std::min_element(candidates.begin(), candidates.end());
}

}  // namespace

int openApplication(const std::filesystem::path& bundle) {
  // Its own process group and no console of ours: neither Ctrl-C nor closing the
  // launcher's console reaches the game. Output that goes to a pipe or file is shared,
  // as on Linux; a console is not.
  const SharedStreams streams(false);
  ProcessStart start{bundleExecutable(bundle),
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
