#include "engine/staging/rebuild_files.h"

#include <optional>
#include <system_error>

#include "engine/core/launcher_error.h"
#include "engine/core/root_places.h"

namespace quill {
namespace {

// A fetched chunk's bytes, straight into the work file at its place, after the first
// bytes an earlier attempt kept there.
class ChunkTarget : public UnitTarget {
 public:
  ChunkTarget(std::shared_ptr<WorkFile> work, std::int64_t offset, const Chunk& chunk, KeptParts& kept,
              std::size_t piece)
      : work_(std::move(work)),
        offset_(offset),
        chunk_(chunk),
        kept_(kept),
        piece_(piece),
        earlier_(kept.take(piece)) {}
  void write(std::span<const std::uint8_t> bytes) override {
    work_->writeAt(offset_ + written_, bytes);
    written_ += static_cast<std::int64_t>(bytes.size());
  }
  void keep() override { work_->record(offset_, chunk_.s, chunk_.h); }

  std::int64_t resume(Sha256& digest) override {
    if (!earlier_) return 0;
    named_ = true;
    auto state = readKept(work_->fd(), offset_, earlier_->bytes, earlier_->digest, work_->shown());
    if (!state) {
      discardKept();
      return 0;
    }
    digest = std::move(*state);
    written_ = resumed_ = earlier_->bytes;
    return written_;
  }
  void keepPart(std::int64_t length, const Sha256& digest) override {
    try {
      const KeptPart part{length, Digest(digest.soFar())};
      if (length != resumed_) {
        work_->record({offset_, chunk_.s, chunk_.h, part.bytes, part.digest});
        named_ = true;
      }
      kept_.put(piece_, part);
    } catch (const std::system_error&) {
      // Not kept: the chunk comes whole next time.
    }
  }
  void discardKept() override {
    written_ = resumed_ = 0;
    if (!named_) return;
    named_ = false;
    try {
      // A line that keeps no bytes: the record forgets what it said of this place.
      work_->record({offset_, chunk_.s, chunk_.h, 0, Digest(Sha256().finish())});
    } catch (const std::system_error&) {
      // A kept prefix left named is checked before it is used, and the chunk's whole
      // digest decides.
    }
  }

 private:
  const std::shared_ptr<WorkFile> work_;
  const std::int64_t offset_;
  const Chunk& chunk_;
  KeptParts& kept_;
  const std::size_t piece_;
  const std::optional<KeptPart> earlier_;  // what an earlier attempt kept, taken at the start
  std::int64_t written_ = 0;
  std::int64_t resumed_ = 0;  // bytes taken up
  bool named_ = false;        // the record names kept bytes of this place
};

// The earlier file that holds a staged piece, relative to the root.
std::string nameOf(const StagedChunk& place) {
  return place.whole ? RootPlaces::stagedFileName(place.file) : RootPlaces::workFileName(place.file);
}

}  // namespace

RebuildFiles::RebuildFiles(const StagingArea& staging, const FileList& todo, const DownloadPlan& plan)
    : staging_(staging),
      todo_(todo),
      rebuilds_(plan.rebuilds),
      chunksFolder_(staging.chunksFolder()),
      made_(plan.rebuilds.size()) {
  const RootFolder& root = staging.root();
  for (std::size_t r = 0; r < rebuilds_.size(); ++r) {
    std::int64_t offset = 0;
    for (const Piece& piece : rebuilds_[r].pieces) {
      if (piece.source == Piece::Source::fetched) spots_[piece.digest].push_back({r, offset});
      if (piece.source == Piece::Source::staged) {
        const std::string name = nameOf(piece.stagedAt);
        if (!earlier_.contains(name)) earlier_.emplace(name, root.openRegular(name));
      }
      offset += piece.length;
    }
  }
  for (const auto& [unit, prefix] : plan.kept) {
    const auto* chunk = std::get_if<const Chunk*>(&plan.units[unit]);
    if (chunk == nullptr) continue;
    try {
      if (!earlier_.contains(prefix.at)) earlier_.emplace(prefix.at, root.openRegular(prefix.at));
    } catch (const std::system_error&) {
      continue;  // gone: the chunk starts afresh
    }
    const Spot& first = spotsOf((*chunk)->h).front();
    keptIn_[first.rebuild].push_back({*chunk, first.offset, &prefix});
  }
}

std::shared_ptr<WorkFile> RebuildFiles::of(std::size_t rebuild) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<WorkFile>& work = made_.at(rebuild);
  if (!work) {
    const ManifestFile& file = *todo_[rebuilds_[rebuild].file];
    work = std::make_shared<WorkFile>(chunksFolder_.get(), file.h, file.s,
                                      staging_.root().path() / RootPlaces::workFileName(file.h));
    copyKept(rebuild, *work);
  }
  return work;
}

void RebuildFiles::copyKept(std::size_t rebuild, WorkFile& work) const {
  const auto found = keptIn_.find(rebuild);
  if (found == keptIn_.end()) return;
  for (const KeptChunk& kept : found->second) {
    try {
      work.copyInto(earlier_.at(kept.prefix->at).get(), kept.prefix->offset, kept.offset, kept.prefix->bytes);
      work.record({kept.offset, kept.chunk->s, kept.chunk->h, kept.prefix->bytes, kept.prefix->digest});
    } catch (const std::system_error&) {
      // Its target finds other bytes there and starts afresh.
    }
  }
}

int RebuildFiles::earlier(const StagedChunk& place) const { return earlier_.at(nameOf(place)).get(); }

std::unique_ptr<UnitTarget> RebuildFiles::target(const Chunk& chunk, KeptParts& kept, std::size_t piece) {
  const Spot& first = spotsOf(chunk.h).front();
  return std::make_unique<ChunkTarget>(of(first.rebuild), first.offset, chunk, kept, piece);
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
