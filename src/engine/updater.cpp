#include "engine/updater.h"

#include <sys/stat.h>

#include "app/config.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "platform/user_directories.h"

namespace quill {

Updater::Updater(std::filesystem::path rootDir, BaseUrl updateBase, bool isHeadless, HttpSettings http)
    : root(std::move(rootDir)), base(std::move(updateBase)), headless(isHeadless), session(std::move(http)) {}

std::filesystem::path Updater::defaultRoot() { return applicationSupportDirectory() / Config::installFolderName; }

std::filesystem::path Updater::appDir(const Manifest& manifest) const {
  return gameDir() / (manifest.app.empty() ? std::string(Config::gameAppName) : manifest.app);
}

std::optional<std::filesystem::path> Updater::installedApp() const {
  if (!state) return std::nullopt;
  const std::filesystem::path app = appDir(state->manifest);
  std::error_code error;
  const std::filesystem::directory_iterator entries(app / "Contents" / "MacOS", error);
  if (error || entries == std::filesystem::directory_iterator()) return std::nullopt;
  return app;
}

void Updater::log(const std::string& line) const {
  UpdateEvent event;
  event.log = line;
  emit(event);
}

std::optional<InstalledState> Updater::loadState() const {
  try {
    return decodeInstalledState(readFile(stateURL()));
  } catch (const std::exception&) {
    // Missing, unreadable or malformed: the game counts as not installed.
    return std::nullopt;
  }
}

std::int64_t Updater::fileSize(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool Updater::isStaged(const ManifestFile& file) const { return fileSize(stagedFiles() / file.h) == file.s; }

}  // namespace quill
