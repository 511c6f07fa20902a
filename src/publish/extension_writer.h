#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/digest.h"
#include "formats/records.h"
#include "formats/store_extension.h"
#include "publish/build_layout.h"
#include "publish/change_packs.h"
#include "publish/compressed_copies.h"
#include "publish/object_store.h"
#include "publish/pack_builder.h"
#include "publish/patch_maker.h"
#include "publish/publisher.h"

namespace quill {

// The store's extension as one publish writes it, from the pieces the publish reads: a
// small file goes into a pack, any other whole file and every chunk gets a compressed
// copy where that pays, and every piece that the `earlier` builds (newest first) lack a
// patch against them where that pays (settings permitting; a packed file comes alone as
// itself, so its patch is measured against its own size), and, with packs and patches,
// the packs of changes of each earlier build. A file is judged packable by
// its size as listed first (so that files that cannot be packed never hold the packs
// back) and then by the bytes read. Every object goes into `store`, to be committed with
// the plain ones.
// Errors: what compressFrame and ObjectStore::put and read throw.
// Threads: `wholeFile`, `chunk` and `fileCut` from many threads at once, each on the
// thread that read the piece; `finish` once every piece is in.
class ExtensionWriter {
 public:
  ExtensionWriter(const ExtensionSettings& settings, const std::vector<SourceFile>& sources,
                  std::vector<Manifest> earlier, ObjectStore& store);

  // File `index` of the build, read whole: `listedSize` as listed, `bytes` as read.
  void wholeFile(std::size_t index, std::int64_t listedSize, const Digest& digest, std::span<const std::uint8_t> bytes);
  // A chunk at `offset` of file `index`.
  void chunk(std::size_t index, std::int64_t offset, const Digest& digest, std::span<const std::uint8_t> bytes);
  // Every chunk of file `index` is in.
  void fileCut(std::size_t index);

  // The extension, or nothing when the settings write no copies and no packs and no
  // patch was made: the manifest is then the plain one.
  std::optional<StoreExtension> finish(ExtensionSummary& summary);

  bool compresses() const { return copies_ || patches_; }

 private:
  // What the piece costs a launcher without a patch; nothing when it was offered before.
  std::optional<std::int64_t> offerCopy(const Digest& digest, std::span<const std::uint8_t> bytes);

  std::optional<CompressedCopies> copies_;
  std::optional<PackBuilder> packs_;
  std::optional<PatchMaker> patches_;
  std::optional<ChangePacks> changes_;
};

}  // namespace quill
