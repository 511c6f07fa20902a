#include "engine/staging/earlier_work.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "chunking/file_digest.h"
#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "engine/core/root_places.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/folder_entries.h"

namespace quill {
namespace {

constexpr std::string_view rangesSuffix = ".ranges";

}  // namespace

EarlierWork::EarlierWork(const RootFolder& root) : root_(root) {
  const auto folder = root_.findFolder(RootPlaces::stagedChunksName);
  if (!folder) return;
  for (const FolderEntry& entry : folderEntries(folder->get())) {
    if (entry.folder || !entry.name.ends_with(rangesSuffix)) continue;
    const std::optional<Digest> named = Digest::parse(entry.name.substr(0, entry.name.size() - rangesSuffix.size()));
    if (!named) continue;
    const Digest& h = *named;
    try {
      const UniqueFd record = root_.openRegular(RootPlaces::rangesName(h));
      std::vector<RecordedRange> ranges = parseRanges(readAll(record.get(), root_.path() / RootPlaces::rangesName(h)));
      for (const RecordedRange& range : ranges) places_[range.digest].push_back({h, range.offset});
      ranges_.emplace(h, std::move(ranges));
    } catch (const std::system_error&) {
      // An unreadable record keeps nothing.
    }
  }
}

bool EarlierWork::finished(const ManifestFile& file) {
  const auto found = ranges_.find(file.h);
  if (found == ranges_.end() || !file.chunked()) return false;
  std::map<std::int64_t, const RecordedRange*> byOffset;
  for (const RecordedRange& range : found->second) byOffset.emplace(range.offset, &range);
  std::int64_t offset = 0;
  for (const Chunk& chunk : *file.c) {
    const auto at = byOffset.find(offset);
    if (at == byOffset.end() || at->second->digest != chunk.h || at->second->length != chunk.s) return false;
    offset += chunk.s;
  }
  const UniqueFd* work = workFile(file.h);
  if (work == nullptr) return false;
  try {
    const std::optional<FileStatus> info = statusOfOpen(work->get());
    if (!info || info->size != file.s || Digest(sha256Of(work->get())) != file.h) return false;
    const UniqueFd files = root_.makeFolders(RootPlaces::stagedFilesName);
    const UniqueFd chunks = root_.makeFolders(RootPlaces::stagedChunksName);
    renameReplacing(chunks.get(), RootPlaces::workFileLeaf(file.h), files.get(), file.h.hex());
    root_.remove(RootPlaces::rangesName(file.h));
  } catch (const std::system_error&) {
    return false;
  }
  ranges_.erase(found);
  return true;
}

std::optional<StagedChunk> EarlierWork::find(const Chunk& chunk) {
  const auto found = places_.find(chunk.h);
  if (found == places_.end()) return std::nullopt;
  for (const StagedChunk& place : found->second) {
    if (!ranges_.contains(place.file)) continue;  // handed on whole meanwhile
    const UniqueFd* work = workFile(place.file);
    if (work != nullptr && holds(*work, place, chunk)) return place;
  }
  return std::nullopt;
}

const UniqueFd* EarlierWork::workFile(const Digest& h) {
  auto [found, added] = opened_.try_emplace(h);
  if (added) {
    try {
      found->second = root_.openRegular(RootPlaces::workFileName(h));
    } catch (const std::system_error&) {
      // Gone: its ranges are missing.
    }
  }
  return found->second ? &*found->second : nullptr;
}

bool EarlierWork::holds(const UniqueFd& work, const StagedChunk& place, const Chunk& chunk) {
  // Through a bounded buffer: the length comes from the manifest.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(chunk.s, 1 << 20)));
  Sha256 digest;
  try {
    hashRange(work.get(), place.offset, chunk.s, digest, buffer, root_.path() / RootPlaces::workFileName(place.file));
  } catch (const std::system_error&) {
    return false;
  }
  return Digest(digest.finish()) == chunk.h;
}

}  // namespace quill
