#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"

namespace quill::Config {

// The build settings below are defined in config.cpp alone, so that changing one
// recompiles that file and not everything that reads the configuration.

// The build number of this launcher. Each executable links its own value (see
// launcher_version.cpp), so one compiled engine serves launchers of several versions.
extern const int launcherVersion;
extern const std::string_view siteURL;  // "https://<QUILL_SITE_HOST>/quill/"
inline constexpr std::string_view installFolderName = "Quillmoor";
// The menu entry's name without ".desktop" (the build setting QUILL_DESKTOP_ID).
extern const std::string_view desktopId;
// The largest manifest the launcher accepts (the build setting QUILL_MANIFEST_LIMIT_MIB).
extern const std::int64_t manifestSizeLimit;
// What a signed manifest must also satisfy (build settings QUILL_REQUIRE_EXPIRY and
// QUILL_LOWEST_BUILD); they count only where trusted keys are set.
extern const bool requireExpiry;
extern const std::int64_t lowestBuild;
// A package manager installs and updates this launcher (the build setting QUILL_PACKAGED).
extern const bool packaged;

// "QuillmoorLauncher/<launcherVersion> (Linux <machine>)", sent with every request so
// that publishers can tell launcher versions apart in their server logs.
std::string userAgent();

// The update server's base, ending in "/": QUILL_UPDATE_URL when it is set and not
// empty, else the site's "update/" folder. Read anew at every call. Throws
// SettingError when QUILL_UPDATE_URL is not an absolute http or https URL.
// QUILL_UPDATE_URL may name mirrors of the same store after the first base, separated
// by spaces: `updateBases` gives them all in order (each checked alike).
std::vector<BaseUrl> updateBases();

// The Ed25519 public keys this launcher was built to trust (the build setting
// QUILL_TRUSTED_KEYS, base64 keys separated by spaces), 32 bytes each; none when the
// setting was empty. Throws SettingError for anything that is not such a key. The
// setting's text is linked in per executable, as launcherVersion is.
extern const std::string_view trustedKeysSetting;
std::vector<std::vector<std::uint8_t>> trustedKeys();
std::vector<std::vector<std::uint8_t>> trustedKeysFrom(std::string_view setting);

// Certificates of authorities trusted for https besides the system's: the file
// QUILL_CA_FILE names, when it is set and not empty; empty otherwise. Throws
// SettingError when the file cannot be read.
std::filesystem::path caFile();
std::filesystem::path caFileFrom(const std::optional<std::string>& environmentValue);

// The same rules for a given value of QUILL_UPDATE_URL (nothing = unset).
BaseUrl updateBaseFrom(const std::optional<std::string>& environmentValue);
std::vector<BaseUrl> updateBasesFrom(const std::optional<std::string>& environmentValue);

}  // namespace quill::Config
