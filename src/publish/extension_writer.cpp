/*
 * Passes each piece of a publish to up to four writers: compressed copies, packs, patches and
 * packs of changes. The constructor decides which of them exist, and the other methods test the
 * optionals. A piece is first given to a pack or to the copies, which settles what it costs
 * without a patch. That cost goes to the patch maker, and the patches it keeps go on to the packs
 * of changes. A file's pieces must all be in before its fileDone, and finish gathers the results
 * once all files are through.
 */
#include "publish/extension_writer.h"

#include <iterator>
#include <utility>

#include "chunking/cdc.h"

namespace quill {

ExtensionWriter::ExtensionWriter(const ExtensionSettings& settings, const std::vector<SourceFile>& sources,
                                 std::vector<Manifest> earlier, ObjectStore& store) {
  if (settings.compress) copies_.emplace(store, settings.level);
  // Counted before `earlier` is moved away on the next line, as ChangePacks needs the number
  // afterwards.
  const std::size_t builds = earlier.size();
  if (!earlier.empty()) patches_.emplace(sources, std::move(earlier), store, settings.patchLevel);
  // Without packs there are no packs of changes either, even when patches are made.
  if (!settings.packs) return;
  const std::optional<int> level = settings.compress ? std::optional(settings.level) : std::nullopt;
  if (patches_) changes_.emplace(ChangePacks::Settings{settings.packSize, level}, builds, sources.size(), store);
  // The pack builder keeps working with the copies inside this object, so copies_ has to be set up
  // before it.
  packs_.emplace(PackBuilder::Settings{settings.packSize, settings.packBelow, level}, sources.size(), store,
                 copies_ ? &*copies_ : nullptr);
  // Chunked files, and files too large for a pack as listed, are placed at once.
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (sources[index].size >= CDC::chunkFilesFrom || !packs_->takes(sources[index].size)) packs_->pass(index);
  }
}

// Without copies the cost is the plain size, and a repeated piece is then not held back here.
std::optional<std::int64_t> ExtensionWriter::offerCopy(const Digest& digest, std::span<const std::uint8_t> bytes) {
  if (copies_) return copies_->offer(digest, bytes);
  return std::ssize(bytes);
}

void ExtensionWriter::wholeFile(std::size_t index, std::int64_t listedSize, const Digest& digest,
                                std::span<const std::uint8_t> bytes) {
  if (packs_ && packs_->takes(listedSize)) {
    // The size is judged again by the bytes read, as the file may have grown past the limit since
    // it was listed. One that shrank below it stays out of the packs, since the constructor has
    // already passed its index.
    if (packs_->takes(std::ssize(bytes))) {
      packs_->add(index, digest, bytes);
      if (patches_) {
        const std::vector<PatchMaker::Kept> kept = patches_->wholeFile(index, digest, bytes, std::ssize(bytes));
        if (changes_) changes_->changedSmallFile(index, digest, bytes, patches_->lacking(digest), kept);
      }
      if (changes_) changes_->fileDone(index);
      return;
    }
    packs_->pass(index);  // it grew since it was listed
  }
  // No cost means that the digest was offered before, so no second patch is tried, but the file is
  // still reported done below.
  const std::optional<std::int64_t> cost = offerCopy(digest, bytes);
  if (patches_ && cost) {
    const std::vector<PatchMaker::Kept> kept = patches_->wholeFile(index, digest, bytes, *cost);
    // The offset is 0 because the whole file is its own single piece.
    if (changes_) changes_->patched(index, 0, digest, kept);
  }
  if (changes_) changes_->fileDone(index);
}

void ExtensionWriter::chunk(std::size_t index, std::int64_t offset, const Digest& digest,
                            std::span<const std::uint8_t> bytes) {
  const std::optional<std::int64_t> cost = offerCopy(digest, bytes);
  if (patches_ && cost) {
    const std::vector<PatchMaker::Kept> kept = patches_->chunk(index, offset, digest, bytes, *cost);
    if (changes_) changes_->patched(index, offset, digest, kept);
  }
}

// Chunks alone do not finish a file, so this must follow its last chunk.
void ExtensionWriter::fileCut(std::size_t index) {
  if (patches_) patches_->fileCut(index);
  if (changes_) changes_->fileDone(index);
}

std::optional<StoreExtension> ExtensionWriter::finish(ExtensionSummary& summary) {
  StoreExtension extension;
  // The packs first: a pack of one hands its file to the copies as it closes.
  if (packs_) {
    PackBuilder::Made packs = packs_->finish();
    summary.packs = std::ssize(packs.packs);
    summary.packedFiles = packs.files;
    summary.packsSave = packs.saved;
    extension.packs = std::move(packs.packs);
  }
  if (copies_) {
    CompressedCopies::Made copies = copies_->take();
    summary.copies = std::ssize(copies.copies);
    summary.copiesSave = copies.saved;
    extension.copies = std::move(copies.copies);
  }
  if (patches_) {
    PatchMaker::Made patches = patches_->take();
    summary.patchedAgainst = std::move(patches.against);
    summary.patches = patches.count;
    summary.patchesSave = patches.saved;
    extension.patches = std::move(patches.patches);
  }
  if (changes_) {
    ChangePacks::Made changes = changes_->finish();
    summary.changePacks = std::ssize(changes.packs);
    summary.changedPieces = changes.members;
    extension.changes = std::move(changes.packs);
  }
  // Testing changes_ is needless here, since it exists only beside packs_. With copies or packs
  // switched on, an extension is returned even if it came out empty.
  if (!copies_ && !packs_ && extension.patches.empty()) return std::nullopt;
  return extension;
}

}  // namespace quill
