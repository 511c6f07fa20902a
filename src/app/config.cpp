#include "app/config.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "engine/launcher_error.h"

namespace quill::Config {

BaseUrl updateBaseFrom(const std::optional<std::string>& environmentValue) {
  if (environmentValue && !environmentValue->empty()) {
    if (auto base = BaseUrl::parse(*environmentValue)) return *base;
    throw LauncherError("QUILL_UPDATE_URL is not an absolute http or https URL: " + *environmentValue);
  }
  static const BaseUrl builtIn = [] {
    auto base = BaseUrl::parse(std::string(siteURL) + "update/");
    if (!base) std::abort();  // the site host is checked when the build is configured
    return *base;
  }();
  return builtIn;
}

std::string userAgent() {
  utsname system{};
  const std::string machine = ::uname(&system) == 0 ? system.machine : "unknown";
  return "QuillmoorLauncher/" + std::to_string(launcherVersion) + " (Linux " + machine + ")";
}

BaseUrl updateBase() {
  const char* value = std::getenv("QUILL_UPDATE_URL");
  return updateBaseFrom(value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace quill::Config
