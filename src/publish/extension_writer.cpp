#include "publish/extension_writer.h"

#include "chunking/cdc.h"

namespace quill {

ExtensionWriter::ExtensionWriter(const ExtensionSettings& settings, const std::vector<SourceFile>& sources,
                                 ObjectStore& store) {
  if (settings.compress) copies_.emplace(store, settings.level);
  if (!settings.packs) return;
  const std::optional<int> level = settings.compress ? std::optional(settings.level) : std::nullopt;
  packs_.emplace(PackBuilder::Settings{settings.packSize, settings.packBelow, level}, sources.size(), store,
                 copies_ ? &*copies_ : nullptr);
  // Chunked files, and files too large for a pack as listed, are placed at once.
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (sources[index].size >= CDC::chunkFilesFrom || !packs_->takes(sources[index].size)) packs_->pass(index);
  }
}

void ExtensionWriter::wholeFile(std::size_t index, std::int64_t listedSize, const Digest& digest,
                                std::span<const std::uint8_t> bytes) {
  if (packs_ && packs_->takes(listedSize)) {
    if (packs_->takes(std::ssize(bytes))) {
      packs_->add(index, digest, bytes);
      return;
    }
    packs_->pass(index);  // it grew since it was listed
  }
  if (copies_) copies_->offer(digest, bytes);
}

void ExtensionWriter::chunk(const Digest& digest, std::span<const std::uint8_t> bytes) {
  if (copies_) copies_->offer(digest, bytes);
}

StoreExtension ExtensionWriter::finish(ExtensionSummary& summary) {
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
  return extension;
}

}  // namespace quill
