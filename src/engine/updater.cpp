#include "engine/updater.h"

#include <sys/stat.h>

#include "chunking/cdc.h"
#include "chunking/file_digest.h"
#include "crypto/sha256.h"
#include "formats/decode.h"
#include "formats/store_layout.h"
#include "platform/file_io.h"
#include "platform/folder_entries.h"

namespace quill {

Updater::Updater(UpdaterOptions options)
    : options_(std::move(options)), texts_(options_.language), session_(options_.http) {}

std::string Updater::appName(const Manifest& manifest) {
  return "game/" + (manifest.app.empty() ? std::string(defaultAppName) : manifest.app);
}

const RootFolder& Updater::rootFolder() const {
  std::lock_guard lock(rootFolderMutex_);
  if (!rootFolder_) rootFolder_.emplace(options_.root, true);
  return *rootFolder_;
}

std::optional<std::filesystem::path> Updater::installedApp() const {
  if (!state_) return std::nullopt;
  try {
    // While an install is noted but not completed the game is not one whole build.
    if (rootFolder().status(installJournalName)) return std::nullopt;
    const auto folder = rootFolder().findFolder(appName(state_->manifest) + "/Contents/MacOS");
    if (!folder || folderEntries(folder->get()).empty()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return appDir(state_->manifest);
}

void Updater::log(const std::string& line) const {
  UpdateEvent event;
  event.log = line;
  emit(event);
}

std::optional<InstalledState> Updater::loadState() const {
  try {
    const UniqueFd file = rootFolder().openRegular(stateName);
    return decodeInstalledState(readAll(file.get(), stateURL()));
  } catch (const std::exception&) {
    // Missing, unreadable or malformed: the game counts as not installed.
    return std::nullopt;
  }
}

const BaseUrl& Updater::serverAt(std::size_t turn) const {
  const std::size_t index = (manifestServer_ + turn) % serverCount();
  return index == 0 ? options_.base : options_.mirrors[index - 1];
}

std::pair<HttpResponse, std::string> Updater::fetchObject(const BaseUrl& server, const std::string& h,
                                                          std::int64_t maxBody, std::optional<std::int64_t> knownSize,
                                                          TemporaryFile& into, std::stop_token stop) {
  // The body goes straight to the file and the digest is computed as it arrives:
  // memory stays small whatever the object's size.
  Sha256 digest;
  HttpRequest request;
  request.url = server.appending(storeObject(h));
  request.maxBody = maxBody;
  request.expectedSize = knownSize;
  request.onData = [&](const char* data, std::size_t length) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data), length);
    digest.update(bytes);
    into.write(bytes);
  };
  HttpResponse response = session_.get(request, stop);
  received_.add(response.bytes);
  return {std::move(response), CDC::hex(digest.finish())};
}

ChunkIndex Updater::chunkIndexAt(std::string_view relative) const {
  try {
    const UniqueFd file = rootFolder().openRegular(relative);
    return chunkIndexOf(file.get(), options_.root / relative);
  } catch (const std::system_error&) {
    return {};
  }
}

std::int64_t Updater::fileSize(std::string_view relative) const { return regularFileSize(rootFolder().status(relative)); }

std::int64_t Updater::regularFileSize(const std::optional<struct stat>& info) {
  if (!info || !S_ISREG(info->st_mode)) return -1;
  return static_cast<std::int64_t>(info->st_size);
}

bool Updater::stagedIntact(std::string_view relative, const std::string& h, std::int64_t s) const {
  if (fileSize(relative) != s) return false;
  try {
    if (sha256Of(rootFolder().openRegular(relative).get()) == h) return true;
  } catch (const std::system_error&) {
    // Unreadable: fetched again.
  }
  try {
    rootFolder().remove(relative);
  } catch (const std::system_error&) {
    // Replaced when it is fetched again.
  }
  return false;
}

bool Updater::isStaged(const ManifestFile& file) const {
  return fileSize(stagedFileName(file.h)) == file.s;
}

std::unordered_set<std::string> Updater::namesIn(std::string_view folder) const {
  std::unordered_set<std::string> names;
  if (const auto opened = rootFolder().findFolder(folder)) {
    for (FolderEntry& entry : folderEntries(opened->get())) names.insert(std::move(entry.name));
  }
  return names;
}

}  // namespace quill
