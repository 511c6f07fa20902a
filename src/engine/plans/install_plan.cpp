#include "engine/plans/install_plan.h"

#include <algorithm>

#include "engine/plans/digest_table.h"

namespace quill {
namespace {

unsigned buildMode(const ManifestFile& file, bool executableBits) {
  return executableBits && file.executable() ? 0755 : 0644;
}

// For each applied file, whether it is the last path of its digest, which may take the
// staged file itself rather than a copy of it.
std::vector<bool> lastOfDigest(const FileList& applied) {
  // From the end: a digest met for the first time there is at its last path.
  DigestSet later(applied.size());
  std::vector<bool> last(applied.size());
  for (std::size_t i = applied.size(); i-- > 0;) last[i] = later.insert(applied[i]->h).second;
  return last;
}

// The room rule of planInstall, one copy at a time.
class Room {
 public:
  explicit Room(std::int64_t block) : block_(block) {}
  std::int64_t onDisk(std::int64_t bytes) const { return (bytes + block_ - 1) / block_ * block_; }
  // A copy of `file` replacing `old` bytes on disk.
  void copied(const ManifestFile& file, std::int64_t old) {
    growth_ += std::max(block_, onDisk(file.s) - old);
    largest_ = std::max(largest_, onDisk(file.s));
  }
  std::int64_t needed() const { return growth_ + largest_; }

 private:
  const std::int64_t block_;
  std::int64_t growth_ = std::int64_t{1} << 20;
  std::int64_t largest_ = 0;
};

}  // namespace

InstallPlan planInstall(const FileList& applied, const std::vector<AppliedFileFound>& found,
                        const FileList& modeChanged, std::int64_t blockSize, bool executableBits) {
  InstallPlan plan;
  plan.placements.reserve(applied.size() + modeChanged.size());
  Room room(blockSize);
  const std::vector<bool> last = lastOfDigest(applied);
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const ManifestFile& file = *applied[i];
    const unsigned mode = buildMode(file, executableBits);
    if (last[i] && !found[i].stagedLinked) {
      const bool setMode = executableBits && found[i].stagedMode != mode;
      plan.placements.push_back({&file, Placement::Action::renameStaged, mode, setMode});
      continue;
    }
    plan.placements.push_back({&file, Placement::Action::copyStaged, mode});
    if (!last[i]) room.copied(file, found[i].placedSize ? room.onDisk(*found[i].placedSize) : 0);
  }
  for (const ManifestFile* file : modeChanged) {
    plan.placements.push_back({file, Placement::Action::copyInstalled, buildMode(*file, executableBits)});
    room.copied(*file, room.onDisk(file->s));
  }
  if (!plan.placements.empty()) plan.room = room.needed();
  return plan;
}

}  // namespace quill
