#include "engine/staging/rebuild_files.h"

#include "engine/core/launcher_error.h"
#include "engine/core/root_places.h"

namespace quill {
namespace {

// A fetched chunk's bytes, straight into the work file at its place.
class ChunkTarget : public UnitTarget {
 public:
  ChunkTarget(std::shared_ptr<WorkFile> work, std::int64_t offset, const Chunk& chunk)
      : work_(std::move(work)), offset_(offset), chunk_(chunk) {}
  void write(std::span<const std::uint8_t> bytes) override {
    work_->writeAt(offset_ + written_, bytes);
    written_ += static_cast<std::int64_t>(bytes.size());
  }
  void keep() override { work_->record(offset_, chunk_.s, chunk_.h); }

 private:
  const std::shared_ptr<WorkFile> work_;
  const std::int64_t offset_;
  const Chunk& chunk_;
  std::int64_t written_ = 0;
};

// The earlier file that holds a staged piece, relative to the root.
std::string nameOf(const StagedChunk& place) {
  return place.whole ? RootPlaces::stagedFileName(place.file) : RootPlaces::workFileName(place.file);
}

}  // namespace

RebuildFiles::RebuildFiles(const StagingArea& staging, const FileList& todo,
                           const std::vector<Rebuild>& rebuilds)
    : staging_(staging), todo_(todo), rebuilds_(rebuilds), chunksFolder_(staging.chunksFolder()), made_(rebuilds.size()) {
  const RootFolder& root = staging.root();
  for (std::size_t r = 0; r < rebuilds.size(); ++r) {
    std::int64_t offset = 0;
    for (const Piece& piece : rebuilds[r].pieces) {
      if (piece.source == Piece::Source::fetched) spots_[piece.digest].push_back({r, offset});
      if (piece.source == Piece::Source::staged) {
        const std::string name = nameOf(piece.stagedAt);
        if (!earlier_.contains(name)) earlier_.emplace(name, root.openRegular(name));
      }
      offset += piece.length;
    }
  }
}

std::shared_ptr<WorkFile> RebuildFiles::of(std::size_t rebuild) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<WorkFile>& work = made_.at(rebuild);
  if (!work) {
    const ManifestFile& file = *todo_[rebuilds_[rebuild].file];
    work = std::make_shared<WorkFile>(chunksFolder_.get(), file.h, file.s,
                                      staging_.root().path() / RootPlaces::workFileName(file.h));
  }
  return work;
}

int RebuildFiles::earlier(const StagedChunk& place) const { return earlier_.at(nameOf(place)).get(); }

std::unique_ptr<UnitTarget> RebuildFiles::target(const Chunk& chunk) {
  const Spot& first = spotsOf(chunk.h).front();
  return std::make_unique<ChunkTarget>(of(first.rebuild), first.offset, chunk);
}

void RebuildFiles::spread(const Chunk& chunk) {
  const std::vector<Spot>& spots = spotsOf(chunk.h);
  const std::shared_ptr<WorkFile> from = of(spots.front().rebuild);
  for (std::size_t i = 1; i < spots.size(); ++i) {
    const std::shared_ptr<WorkFile> to = of(spots[i].rebuild);
    to->copyInto(from->fd(), spots.front().offset, spots[i].offset, chunk.s);
    to->record(spots[i].offset, chunk.s, chunk.h);
  }
}

const std::vector<RebuildFiles::Spot>& RebuildFiles::spotsOf(const Digest& h) const {
  const auto found = spots_.find(h);
  if (found == spots_.end()) throw LauncherError("no file takes chunk " + h);
  return found->second;
}

}  // namespace quill

namespace quill {

void RebuildFiles::discard(std::size_t rebuild) {
  of(rebuild)->discard();
  std::unordered_set<Digest> chunks;
  for (const Chunk& chunk : *todo_[rebuilds_[rebuild].file]->c) chunks.insert(chunk.h);
  forgetRecordedChunks(chunksFolder_.get(), chunks);
}

}  // namespace quill
