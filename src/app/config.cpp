#include "app/config.h"

#include <algorithm>
#include <cstdlib>

#include "app/setting_error.h"
#include "build_settings.h"
#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "platform/path_files.h"
#include "platform/system_name.h"

namespace quill::Config {

const std::string_view siteURL = "https://" QUILL_SITE_HOST "/quill/";
const std::string_view desktopId = QUILL_DESKTOP_ID;
const std::int64_t manifestSizeLimit = std::int64_t{QUILL_MANIFEST_LIMIT_MIB} << 20;
const bool requireExpiry = QUILL_REQUIRE_EXPIRY;
const std::int64_t lowestBuild = QUILL_LOWEST_BUILD;
const bool packaged = QUILL_PACKAGED;

namespace {

// The words of a setting that separates them with spaces, empty ones left out.
std::vector<std::string_view> spaceSeparated(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t start = text.find_first_not_of(' '); start != std::string_view::npos;
       start = text.find_first_not_of(' ', start)) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

}  // namespace

std::vector<BaseUrl> updateBasesFrom(const std::optional<std::string>& environmentValue) {
  std::vector<BaseUrl> bases;
  const std::string value = environmentValue.value_or("");
  for (const std::string_view url : spaceSeparated(value)) {
    auto base = BaseUrl::parse(url);
    // The whole value is shown: with one URL that is the URL, spaces and all.
    if (!base) throw SettingError("QUILL_UPDATE_URL is not an absolute http or https URL: " + value);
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
  return "QuillmoorLauncher/" + std::to_string(launcherVersion) + " (" + operatingSystemName() + " " + machineName() +
         ")";
}

std::vector<std::vector<std::uint8_t>> trustedKeysFrom(std::string_view setting) {
  std::vector<std::vector<std::uint8_t>> keys;
  for (const std::string_view text : spaceSeparated(setting)) {
    auto key = decodeBase64(text);
    // The build checks the setting's form already; a launcher that trusted a key it
    // cannot use would accept nothing, so it refuses to run instead.
    if (!key || key->size() != Ed25519::publicKeySize) {
      throw SettingError("QUILL_TRUSTED_KEYS holds something that is not an Ed25519 public key: " + std::string(text));
    }
    keys.push_back(std::move(*key));
  }
  return keys;
}

std::vector<std::vector<std::uint8_t>> trustedKeys() { return trustedKeysFrom(trustedKeysSetting); }

std::vector<BaseUrl> updateBases() {
  const char* value = std::getenv("QUILL_UPDATE_URL");
  return updateBasesFrom(value ? std::optional<std::string>(value) : std::nullopt);
}

std::filesystem::path caFileFrom(const std::optional<std::string>& environmentValue) {
  if (!environmentValue || environmentValue->empty()) return {};
  // getenv gives the ANSI code page on Windows, which is what this constructor takes there.
  const std::filesystem::path file(*environmentValue);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error) || !isReadable(file)) {
    throw SettingError("QUILL_CA_FILE is not a readable file: " + *environmentValue);
  }
  return file;
}

std::filesystem::path caFile() {
  const char* value = std::getenv("QUILL_CA_FILE");
  return caFileFrom(value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace quill::Config
