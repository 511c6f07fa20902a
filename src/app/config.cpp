#include "app/config.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "build_settings.h"
#include "chunking/base64.h"
#include "chunking/ed25519.h"
#include "engine/launcher_error.h"

namespace quill::Config {

std::vector<BaseUrl> updateBasesFrom(const std::optional<std::string>& environmentValue) {
  std::vector<BaseUrl> bases;
  const std::string value = environmentValue.value_or("");
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::string url(rest.substr(0, rest.find(' ')));
    rest.remove_prefix(url.size());
    auto base = BaseUrl::parse(url);
    // The whole value is shown: with one URL that is the URL, spaces and all.
    if (!base) throw LauncherError("QUILL_UPDATE_URL is not an absolute http or https URL: " + value);
    bases.push_back(*base);
  }
  if (!bases.empty()) return bases;
  static const BaseUrl builtIn = [] {
    auto base = BaseUrl::parse(std::string(siteURL) + "update/");
    if (!base) std::abort();  // the site host is checked when the build is configured
    return *base;
  }();
  return {builtIn};
}

BaseUrl updateBaseFrom(const std::optional<std::string>& environmentValue) {
  return updateBasesFrom(environmentValue).front();
}

std::string userAgent() {
  utsname system{};
  const std::string machine = ::uname(&system) == 0 ? system.machine : "unknown";
  return "QuillmoorLauncher/" + std::to_string(launcherVersion) + " (Linux " + machine + ")";
}

std::vector<std::vector<std::uint8_t>> trustedKeysFrom(std::string_view setting) {
  std::vector<std::vector<std::uint8_t>> keys;
  while (!setting.empty()) {
    const std::size_t start = setting.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    setting.remove_prefix(start);
    const std::string_view text = setting.substr(0, setting.find(' '));
    setting.remove_prefix(text.size());
    auto key = decodeBase64(text);
    // The build checks the setting's form already; a launcher that trusted a key it
    // cannot use would accept nothing, so it refuses to run instead.
    if (!key || key->size() != Ed25519::publicKeySize) {
      throw LauncherError("QUILL_TRUSTED_KEYS holds something that is not an Ed25519 public key: " + std::string(text));
    }
    keys.push_back(std::move(*key));
  }
  return keys;
}

std::vector<std::vector<std::uint8_t>> trustedKeys() { return trustedKeysFrom(QUILL_TRUSTED_KEYS); }

std::vector<BaseUrl> updateBases() {
  const char* value = std::getenv("QUILL_UPDATE_URL");
  return updateBasesFrom(value ? std::optional<std::string>(value) : std::nullopt);
}

BaseUrl updateBase() { return updateBases().front(); }

}  // namespace quill::Config
