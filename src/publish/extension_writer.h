#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/digest.h"
#include "formats/store_extension.h"
#include "publish/build_layout.h"
#include "publish/compressed_copies.h"
#include "publish/object_store.h"
#include "publish/pack_builder.h"
#include "publish/publisher.h"

namespace quill {

// The store's extension as one publish writes it, from the pieces the publish reads: a
// small file goes into a pack, any other whole file and every chunk gets a compressed
// copy where that pays (settings permitting). A file is judged packable by its size as
// listed first (so that files that cannot be packed never hold the packs back) and then
// by the bytes read. Every object goes into `store`, to be committed with the plain ones.
// Errors: what compressFrame and ObjectStore::put throw.
// Threads: `wholeFile` and `chunk` from many threads at once, each on the thread that read
// the piece; `finish` once every piece is in.
class ExtensionWriter {
 public:
  ExtensionWriter(const ExtensionSettings& settings, const std::vector<SourceFile>& sources, ObjectStore& store);

  // File `index` of the build, read whole: `listedSize` as listed, `bytes` as read.
  void wholeFile(std::size_t index, std::int64_t listedSize, const Digest& digest, std::span<const std::uint8_t> bytes);
  void chunk(const Digest& digest, std::span<const std::uint8_t> bytes);

  StoreExtension finish(ExtensionSummary& summary);

  bool compresses() const { return copies_.has_value(); }

 private:
  std::optional<CompressedCopies> copies_;
  std::optional<PackBuilder> packs_;
};

}  // namespace quill
