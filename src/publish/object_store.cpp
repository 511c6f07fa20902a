#include "publish/object_store.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "crypto/sha256.h"
#include "formats/path_rules.h"
#include "platform/disk_errors.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/folder_entries.h"
#include "platform/path_files.h"
#include "platform/root_folder.h"
#include "platform/temporary_file.h"
#include "publish/store_room.h"

namespace quill {
namespace {

constexpr std::string_view pendingSuffix = ".pending";
// Objects from this size on are handed to the disk's write-back as soon as they are written.
constexpr std::size_t writeBackFrom = std::size_t{256} << 10;

// A digest followed by a dot: the pending and temporary names of this store's objects.
bool isLeftover(const std::string& name) {
  return name.size() > 65 && name[64] == '.' && isDigestText(std::string_view(name).substr(0, 64));
}

}  // namespace

ObjectStore::ObjectStore(const std::filesystem::path& folder) : path_(folder) {
  std::filesystem::create_directories(folder);
  folder_ = openFolder(folder);
  for (const FolderEntry& entry : folderEntries(folder_.get())) {
    if (!entry.folder && isLeftover(entry.name)) removeAt(folder_.get(), entry.name);
  }
  free_ = freeRoomOn(folder_.get());
  blockSize_ = blockSizeOf(folder_.get());
}

ObjectStore::~ObjectStore() {
  if (committed_) return;
  for (const Digest& digest : pending_) {
    try {
      removeAt(folder_.get(), digest + std::string(pendingSuffix));
    } catch (const std::system_error&) {
      // The next publish removes it.
    }
  }
}

void ObjectStore::put(const Digest& h, std::span<const std::uint8_t> bytes) {
  {
    const std::lock_guard lock(mutex_);
    if (!known_.insert(h).second) return;
  }
  const std::string digest = h.hex();
  if (const auto info = statusAt(folder_.get(), digest);
      info && info->regular() && static_cast<std::uint64_t>(info->size) == bytes.size()) {
    return;
  }
  if (!reserve(bytes.size())) return;
  try {
    write(digest, bytes);
  } catch (const std::system_error& error) {
    if (!isDiskFull(error.code())) throw;
    const std::lock_guard lock(mutex_);
    full_ = true;
    return;
  }
  const std::lock_guard lock(mutex_);
  pending_.push_back(h);
  newBytes_ += std::ssize(bytes);
}

bool ObjectStore::reserve(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  needed_ += roomFor(static_cast<std::int64_t>(bytes), blockSize_);
  if (needed_ > free_) full_ = true;
  return !full_;
}

void ObjectStore::write(const std::string& digest, std::span<const std::uint8_t> bytes) {
  // Unnamed until it is whole: one change to a folder that may hold many objects.
  TemporaryFile object(folder_.get(), digest + ".", ".tmp", TemporaryFile::Naming::unnamedWherePossible);
  object.write(bytes);
  // A chunk's worth goes to the disk now rather than all at the commit's sync, so that
  // the disk writes while the rest is cut and hashed. Only a hint: the sync decides.
  if (bytes.size() >= writeBackFrom) startWriteBack(object.fd(), 0, 0);
  object.commit(folder_.get(), digest + std::string(pendingSuffix), TemporaryFile::Durability::cache);
}

bool ObjectStore::read(const Digest& digest, std::span<std::uint8_t> into) const {
  const std::string name = digest.hex();
  std::error_code error;
  const UniqueFd object = openAt(folder_.get(), name, error);
  if (!object) {
    if (error == std::errc::no_such_file_or_directory) return false;
    throw std::system_error(error, "cannot open " + (path_ / name).string());
  }
  const FileStatus info = statusOfOpen(object.get(), path_ / name);
  if (!info.regular() || static_cast<std::uint64_t>(info.size) != into.size()) return false;
  readAt(object.get(), 0, into, path_ / name);
  return Digest(Sha256::of(into)) == digest;
}

std::int64_t ObjectStore::newObjects() const {
  const std::lock_guard lock(mutex_);
  return std::ssize(pending_);
}

std::int64_t ObjectStore::newBytes() const {
  const std::lock_guard lock(mutex_);
  return newBytes_;
}

void ObjectStore::commit() {
  if (full_) throw noRoomIn(path_.parent_path(), needed_, free_);
  if (!pending_.empty()) {
    try {
      syncFileSystemOf(folder_.get(), path_);
    } catch (const std::system_error& error) {
      if (isDiskFull(error.code())) throw noRoomIn(path_.parent_path(), needed_, free_);
      throw;
    }
    for (const Digest& digest : pending_) {
      renameReplacing(folder_.get(), digest + std::string(pendingSuffix), folder_.get(), digest.hex());
    }
    syncOpen(folder_.get(), path_);
  }
  committed_ = true;
}

}  // namespace quill
