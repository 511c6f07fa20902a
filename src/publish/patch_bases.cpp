/*
 * Finds, for a file or chunk of a new build, the pieces of earlier builds that a patch could start
 * from. The constructor indexes the earlier manifests by path and by the digests they hold. Whole
 * files are matched by path alone; chunks are placed by comparing content samples with the old
 * file, whose bytes are read from the store when first needed. prefixOf then loads the chosen
 * references, and release drops a file's samples.
 */
#include "publish/patch_bases.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "chunking/cdc.h"
#include "formats/store_extension.h"

namespace quill {
namespace {

// `references` given by earlier build `build`: listed once, with every build that gives them.
void addBase(std::vector<PatchBases::Base>& bases, PatchBases::References references, std::size_t build) {
  // A linear search that compares whole lists: the same chunks in another order count as another
  // base.
  const auto listed =
      std::find_if(bases.begin(), bases.end(), [&](const auto& base) { return base.references == references; });
  if (listed != bases.end()) {
    listed->builds.push_back(build);
    return;
  }
  bases.push_back({std::move(references), {build}});
}

}  // namespace

// same_ and the chunk entries keep pointers into earlier_, so that vector must not change after
// construction.
PatchBases::PatchBases(const std::vector<SourceFile>& sources, std::vector<Manifest> earlier, const ObjectStore& store)
    : store_(store), earlier_(std::move(earlier)), held_(earlier_.size()), same_(sources.size()) {
  std::unordered_map<std::string_view, std::size_t> byPath;
  for (std::size_t i = 0; i < sources.size(); ++i) byPath.emplace(sources[i].p, i);
  for (std::size_t b = 0; b < earlier_.size(); ++b) {
    for (const ManifestFile& file : earlier_[b].files) {
      if (!file.chunked()) held_[b].insert(file.h);
      for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) held_[b].insert(chunk.h);
      const auto at = byPath.find(file.p);
      if (at == byPath.end()) continue;
      // Rows are sized on the first match, so an empty row means no earlier build has this path.
      // Otherwise there is one slot per build, null where the path is absent.
      if (same_[at->second].empty()) same_[at->second].resize(earlier_.size());
      same_[at->second][b] = &file;
    }
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].size < CDC::chunkFilesFrom || same_[i].empty()) continue;
    ChunkedFile chunked{sources[i].size, 0, {}};
    std::int64_t largest = sources[i].size;
    for (std::size_t b = 0; b < earlier_.size(); ++b) {
      const ManifestFile* old = same_[i][b];
      if (old == nullptr || !old->chunked()) continue;
      // On the heap because the once-flag inside can be neither copied nor moved.
      auto entry = std::make_unique<EarlierChunks>();
      entry->build = b;
      entry->file = old;
      // Holds one entry more than there are chunks, the last being the file's size: chunks of 100
      // and 50 bytes give 0, 100, 150.
      entry->starts.push_back(0);
      for (const Chunk& chunk : *old->c) entry->starts.push_back(entry->starts.back() + chunk.s);
      largest = std::max(largest, old->s);
      chunked.builds.push_back(std::move(entry));
    }
    // One value for all builds of the file, taken from the largest version, so that a chunk
    // sampled once can be compared with each of them.
    chunked.bits = ContentAnchors::bitsFor(largest);
    if (!chunked.builds.empty()) chunked_.emplace(i, std::move(chunked));
  }
}

std::vector<std::int64_t> PatchBases::builds() const {
  std::vector<std::int64_t> numbers;
  for (const Manifest& manifest : earlier_) numbers.push_back(manifest.build);
  return numbers;
}

// Returns positions in the list of earlier builds, not build numbers; builds() translates them.
std::vector<std::size_t> PatchBases::lacking(const Digest& piece) const {
  std::vector<std::size_t> builds;
  for (std::size_t b = 0; b < held_.size(); ++b) {
    if (!held_[b].contains(piece)) builds.push_back(b);
  }
  return builds;
}

std::vector<PatchBases::Base> PatchBases::ofWholeFile(std::size_t file, const Digest& piece) const {
  std::vector<Base> bases;
  for (std::size_t b = 0; b < same_[file].size(); ++b) {
    const ManifestFile* old = same_[file][b];
    // A build that already holds the piece needs no patch for it.
    if (old == nullptr || old->chunked() || held_[b].contains(piece)) continue;
    if (old->s == 0 || old->s > largestPatchReferences) continue;
    addBase(bases, References{{old->h, old->s}}, b);
  }
  return bases;
}

std::vector<PatchBases::Base> PatchBases::ofChunk(std::size_t file, std::int64_t offset, const Digest& piece,
                                                  std::span<const std::uint8_t> bytes) {
  std::vector<Base> bases;
  const auto found = chunked_.find(file);
  if (found == chunked_.end()) return bases;
  ChunkedFile& chunked = found->second;
  const std::vector<ContentAnchors::Sample> samples = ContentAnchors::samplesOf(bytes, offset, chunked.bits);
  const auto length = static_cast<std::int64_t>(bytes.size());
  for (const auto& earlier : chunked.builds) {
    if (held_[earlier->build].contains(piece)) continue;
    std::int64_t from = 0, to = 0;
    // A shift of 200 for a chunk of 50 bytes at offset 1000 points at bytes 1200 to 1250 of the
    // old file.
    if (const auto shift = anchorsOf(*earlier, chunked.bits).shift(samples)) {
      from = offset + *shift;
      to = from + length;
    } else {
      // Nothing in common to go by: the same place relative to the file's size.
      const double scale = static_cast<double>(earlier->starts.back()) / static_cast<double>(chunked.size);
      // If the old file is twice as large, bytes 500 to 600 map to 1000 to 1200.
      from = static_cast<std::int64_t>(static_cast<double>(offset) * scale);
      to = static_cast<std::int64_t>(static_cast<double>(offset + length) * scale);
    }
    References references = placed(*earlier, from, to);
    if (!references.empty()) addBase(bases, std::move(references), earlier->build);
  }
  return bases;
}

PatchBases::References PatchBases::placed(const EarlierChunks& earlier, std::int64_t from, std::int64_t to) const {
  const std::vector<std::int64_t>& starts = earlier.starts;
  // Keeps at least one byte of the old file in the range, even when the shift points outside it.
  // This needs an old file that is not empty.
  from = std::clamp<std::int64_t>(from, 0, starts.back() - 1);
  to = std::clamp<std::int64_t>(to, from + 1, starts.back());
  References references;
  std::int64_t bytes = 0;
  // The first chunk that ends after `from`, and those after it that start before `to`.
  auto k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin() - 1);
  // With starts 0, 100, 150, the range 100 to 120 begins at chunk 1 and ends after it.
  for (; k + 1 < starts.size() && starts[k] < to; ++k) {
    const Chunk& chunk = (*earlier.file->c)[k];
    if (std::find(references.begin(), references.end(), chunk) != references.end()) continue;
    // Stops rather than skipping to a smaller chunk. If the first chunk is already too large the
    // list stays empty, and ofChunk leaves that build out.
    if (references.size() == mostPatchReferences || bytes + chunk.s > largestPatchReferences) break;
    references.push_back(chunk);
    bytes += chunk.s;
  }
  return references;
}

const ContentAnchors& PatchBases::anchorsOf(EarlierChunks& earlier, int bits) const {
  // The first thread to ask reads the old file while others wait for it; if reading throws, the
  // next call tries again. Later calls ignore `bits`, so it must be the same each time.
  std::call_once(earlier.sampled, [&] {
    ContentAnchors& anchors = earlier.anchors.emplace(bits);
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < earlier.file->c->size(); ++k) {
      const Chunk& chunk = (*earlier.file->c)[k];
      bytes.resize(static_cast<std::size_t>(chunk.s));
      if (store_.read(chunk.h, bytes)) anchors.add(bytes, earlier.starts[k]);  // a missing chunk leaves a gap
    }
    anchors.seal();
  });
  return *earlier.anchors;
}

// Joins the references in list order. One that is missing or damaged voids the whole prefix.
std::optional<std::vector<std::uint8_t>> PatchBases::prefixOf(const References& references) const {
  std::int64_t size = 0;
  for (const Chunk& reference : references) size += reference.s;
  std::vector<std::uint8_t> prefix(static_cast<std::size_t>(size));
  std::size_t at = 0;
  for (const Chunk& reference : references) {
    if (!store_.read(reference.h, {prefix.data() + at, static_cast<std::size_t>(reference.s)})) return std::nullopt;
    at += static_cast<std::size_t>(reference.s);
  }
  return prefix;
}

// Call it once no thread needs the file's chunks any more: the once-flag stays set, so the samples
// are not built again.
void PatchBases::release(std::size_t file) {
  const auto found = chunked_.find(file);
  if (found == chunked_.end()) return;
  for (const auto& earlier : found->second.builds) earlier->anchors.reset();
}

}  // namespace quill
