/*
 * Tracks in a map the length and digest of each object's partial body, while the bytes lie in
 * staging. `keep` writes the file, its record and then the map entry; `takeUp` copies the entry,
 * checks the file against it and drops both through `forget` when they disagree. The mutex guards
 * the map alone and is not held during disk work.
 */
#include "engine/staging/kept_bodies.h"

#include <optional>
#include <system_error>

#include "crypto/sha256.h"
#include "engine/core/root_places.h"
#include "platform/temporary_file.h"

namespace quill {

KeptBodies::KeptBodies(const RootFolder& root, const std::unordered_map<Digest, KeptPrefix>& earlier) : root_(root) {
  for (const auto& [object, prefix] : earlier) kept_.emplace(object, KeptPart{prefix.bytes, prefix.digest});
}

std::int64_t KeptBodies::takeUp(const Digest& object, std::int64_t size,
                                const std::function<void(std::span<const std::uint8_t>)>& sink) {
  std::optional<KeptPart> part;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = kept_.find(object); found != kept_.end()) part = found->second;
  }
  // A part as long as the object leaves no rest to ask for, so it is not used; nothing is removed
  // either.
  if (!part || part->bytes >= size) return 0;
  try {
    const UniqueFd file = root_.openRegular(RootPlaces::partFileName(object));
    if (readKept(file.get(), 0, part->bytes, part->digest, root_.path() / RootPlaces::partFileName(object), sink)) {
      return part->bytes;
    }
  } catch (const std::system_error&) {
    // Gone, or no file: nothing kept.
  }
  // Reached when the file cannot be opened, is too short or hashes differently. The mutex must be
  // free here, as `forget` locks it.
  forget(object);
  return 0;
}

void KeptBodies::keep(const Digest& object, std::int64_t size, std::span<const std::uint8_t> bytes) {
  try {
    const UniqueFd folder = root_.makeFolders(RootPlaces::stagedFilesName);
    TemporaryFile part(folder.get(), object + ".", ".tmp");
    part.write(bytes);
    part.commit(folder.get(), RootPlaces::workFileLeaf(object), TemporaryFile::Durability::cache);
    const KeptPart kept{static_cast<std::int64_t>(bytes.size()), Digest(Sha256::of(bytes))};
    recordPart(folder.get(), object, size, kept);
    std::lock_guard lock(mutex_);
    // Last, so a failure above leaves the earlier entry, against which `takeUp` still checks the
    // file.
    kept_.insert_or_assign(object, kept);
  } catch (const std::system_error&) {
    // Not kept: the object comes whole next time.
  }
}

void KeptBodies::forget(const Digest& object) {
  {
    std::lock_guard lock(mutex_);
    // Of several calls at once, only the one that erased the entry goes on to the files.
    if (kept_.erase(object) == 0) return;
  }
  try {
    forgetPart(root_.makeFolders(RootPlaces::stagedFilesName).get(), object);
  } catch (const std::system_error&) {
    // Cleared with staging.
  }
}

}  // namespace quill
