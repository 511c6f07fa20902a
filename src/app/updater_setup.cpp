#include "app/updater_setup.h"

#include <cstdlib>

#include "app/config.h"
#include "app/install_root.h"
#include "platform/process_arguments.h"
#include "platform/running_bundle.h"

namespace quill {

UpdaterOptions updaterOptionsOfThisProcess(bool headless, Language language) {
  const std::vector<BaseUrl> bases = Config::updateBases();
  UpdaterOptions options{.root = installRoot(), .base = bases.front()};
  options.mirrors.assign(bases.begin() + 1, bases.end());
  options.headless = headless;
  options.language = language;
  options.launcherVersion = Config::launcherVersion;
  options.justSelfUpdated = std::getenv("QUILL_SELF_UPDATED") != nullptr;
  options.launcherExecutable = runningExecutable();
  const auto& arguments = processArguments();
  if (!arguments.empty()) options.handOnArguments.assign(arguments.begin() + 1, arguments.end());
  options.http.userAgent = Config::userAgent();
  return options;
}

}  // namespace quill
