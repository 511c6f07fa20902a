/*
 * Gathers the command line, the environment and the built-in configuration into one
 * UpdaterOptions. A setting that cannot be used throws on the way, so the caller gets either
 * complete options or none.
 */
#include "app/updater_setup.h"

#include <cstdlib>

#include "app/arguments.h"
#include "app/byte_count.h"
#include "app/choice_setting.h"
#include "app/config.h"
#include "app/install_root.h"
#include "app/launcher_log.h"
#include "app/rate_limit_setting.h"
#include "app/setting_error.h"
#include "platform/running_bundle.h"

namespace quill {

UpdaterOptions updaterOptionsOfThisProcess(Language language) {
  // The list must hold at least one address: the first becomes the base and the rest, in their
  // order, the mirrors.
  const std::vector<BaseUrl> bases = Config::updateBases();
  UpdaterOptions options{.root = installRoot(), .base = bases.front()};
  options.mirrors.assign(bases.begin() + 1, bases.end());
  options.language = language;
  options.launcherVersion = Config::launcherVersion;
  // Being set is what counts, whatever the value: "0" or an empty one also means just updated.
  options.justSelfUpdated = std::getenv("QUILL_SELF_UPDATED") != nullptr;
  options.launcherExecutable = runningExecutable();
  options.packageManaged = Config::packaged;
  options.http.userAgent = Config::userAgent();
  options.http.caFile = Config::caFile();
  options.manifestSizeLimit = Config::manifestSizeLimit;
  options.verifyAll = hasFlag("--verify");
  // getenv gives null for an unset variable, which must not reach std::string, so it becomes
  // nullopt.
  const char* channel = std::getenv("QUILL_CHANNEL");
  options.choice =
      choiceFrom(arg("--channel"), channel ? std::optional<std::string>(channel) : std::nullopt, arg("--build"));
  const char* rate = std::getenv("QUILL_LIMIT_RATE");
  options.http.maxBytesPerSecond =
      rateLimitFrom(arg("--limit-rate"), rate ? std::optional<std::string>(rate) : std::nullopt);
  if (const auto keep = arg("--keep-previous")) {
    options.keepPrevious = byteCountOf(*keep);
    // Tests whether a size was read, not its value: "0" passes and keeps nothing, while text that
    // is no size throws. Without the option, keepPrevious stays at its default.
    if (!options.keepPrevious) {
      throw SettingError("--keep-previous takes a size in bytes, such as 500M or 2G (0 keeps nothing), not \"" + *keep +
                         "\"");
    }
  }
  options.trustedKeys = Config::trustedKeys();
  options.manifestTrust = {Config::requireExpiry, Config::lowestBuild};
  if (options.trustedKeys.empty()) {
    logToFile("manifests are not verified: this launcher was built without trusted keys (QUILL_TRUSTED_KEYS)");
  }
  return options;
}

}  // namespace quill
