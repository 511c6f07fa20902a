/*
 * Reads installed.json through one helper that feeds a decoder piece by piece, each caller
 * choosing what is decoded. `read` fills build_, and the other methods look there first: while it
 * is empty they return an empty result without opening the file. The file is opened anew for
 * stamps and manifest, so those calls can throw even after a `read` that succeeded.
 */
#include "engine/install/install_record.h"

#include <cstdint>
#include <span>

#include "engine/core/root_places.h"
#include "engine/staging/staging_area.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/folder_entries.h"
#include "platform/utf8_path.h"

namespace quill {
namespace {

// installed.json decoded by `decode` as it is read, in pieces.
template <typename Decode>
auto decodeRecord(const RootFolder& root, const Decode& decode) {
  const UniqueFd file = root.openRegular(RootPlaces::stateName);
  const std::filesystem::path shown = root.path() / RootPlaces::stateName;
  const std::optional<FileStatus> info = statusOfOpen(file.get());
  // Asked of the open file rather than its path, so the size belongs to the file being read even
  // if the name is replaced meanwhile.
  const std::optional<std::uint64_t> size = info ? std::optional(static_cast<std::uint64_t>(info->size)) : std::nullopt;
  // The source borrows `file` and `shown`, so `decode` must finish reading before it returns.
  return decode([&](std::span<char> into) { return readSome(file.get(), into, shown); }, size);
}

}  // namespace

void InstallRecord::read() {
  try {
    build_ = decodeRecord(root_, [](const JsonReader::Source& source, std::optional<std::uint64_t> size) {
      return decodeRecordedBuild(source, size);
    });
  } catch (const std::exception&) {
    // Missing, unreadable or malformed: the game counts as not installed.
    build_.reset();
  }
}

FileStamps InstallRecord::readStamps(const std::vector<ManifestFile>& files) const {
  if (!build_) return FileStamps(files);
  return decodeRecord(root_, [&](const JsonReader::Source& source, std::optional<std::uint64_t> size) {
    return decodeRecordedStamps(files, source, size);
  });
}

std::optional<Manifest> InstallRecord::readManifest() const {
  if (!build_) return std::nullopt;
  return decodeRecord(root_, [](const JsonReader::Source& source, std::optional<std::uint64_t> size) {
    return decodeRecordedManifest(source, size);
  });
}

std::optional<std::filesystem::path> InstallRecord::installedApp() const {
  if (!build_) return std::nullopt;
  const std::string app = RootPlaces::appName(build_->head);
  try {
    // While an install is noted but not completed the game is not one whole build.
    if (StagingArea(root_).hasJournal()) return std::nullopt;
    const auto folder = root_.findFolder(app + "/Contents/MacOS");
    if (!folder || folderEntries(folder->get()).empty()) return std::nullopt;
  } catch (const std::exception&) {
    // A journal or folder that cannot be examined gives the same answer as no installed game.
    return std::nullopt;
  }
  // The name is UTF-8, which a path built straight from a narrow string would misread on Windows.
  return root_.path() / pathFromUtf8(app);
}

}  // namespace quill
