/*
 * Reads the records beside the work files once, at construction, into maps by file digest and by
 * chunk digest, and answers later questions from these. The maps only say where bytes may lie:
 * each place is read and hashed again before it is named. An entry in `ranges_` also marks a work
 * file as still in its place: `finished` erases it after moving the file, and the other lookups
 * pass over places whose file has none.
 */
#include "engine/staging/earlier_work.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "chunking/file_digest.h"
#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "engine/core/root_places.h"
#include "engine/staging/kept_bytes.h"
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
    // Only a name that is a digest followed by the suffix counts as a record; others are passed
    // over.
    const std::optional<Digest> named = Digest::parse(entry.name.substr(0, entry.name.size() - rangesSuffix.size()));
    if (!named) continue;
    const Digest& h = *named;
    try {
      const UniqueFd record = root_.openRegular(RootPlaces::rangesName(h));
      const std::string text = readAll(record.get(), root_.path() / RootPlaces::rangesName(h));
      std::vector<RecordedRange> ranges = parseRanges(text);
      for (const RecordedRange& range : ranges) places_[range.digest].push_back({h, range.offset});
      // Entered even when the record names no whole range, because `keptOf` uses a prefix only if
      // its file has an entry here.
      ranges_.emplace(h, std::move(ranges));
      for (const RecordedPrefix& prefix : parsePrefixes(text)) prefixes_[prefix.digest].emplace_back(h, prefix);
    } catch (const std::system_error&) {
      // An unreadable record keeps nothing.
    }
  }
}

bool EarlierWork::finished(const ManifestFile& file) {
  const auto found = ranges_.find(file.h);
  if (found == ranges_.end() || !file.chunked()) return false;
  // By offset, so the record may list its ranges in any order.
  std::map<std::int64_t, const RecordedRange*> byOffset;
  for (const RecordedRange& range : found->second) byOffset.emplace(range.offset, &range);
  std::int64_t offset = 0;
  // Chunks of 100 and 50 bytes need a range at 0 of length 100 and one at 100 of length 50, each
  // with the chunk's digest. A gap or a difference ends the check before any file is read.
  for (const Chunk& chunk : *file.c) {
    const auto at = byOffset.find(offset);
    if (at == byOffset.end() || at->second->digest != chunk.h || at->second->length != chunk.s) return false;
    offset += chunk.s;
  }
  const UniqueFd* work = workFile(file.h);
  if (work == nullptr) return false;
  try {
    const std::optional<FileStatus> info = statusOfOpen(work->get());
    // The size is compared first, which spares hashing a large file that cannot match.
    if (!info || info->size != file.s || Digest(sha256Of(work->get())) != file.h) return false;
    const UniqueFd files = root_.makeFolders(RootPlaces::stagedFilesName);
    const UniqueFd chunks = root_.makeFolders(RootPlaces::stagedChunksName);
    // Moved before its record is removed: a run stopped in between leaves a record without a work
    // file, which later lookups count as missing.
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

std::optional<KeptPrefix> EarlierWork::keptOf(const Chunk& chunk) {
  const auto found = prefixes_.find(chunk.h);
  if (found == prefixes_.end()) return std::nullopt;
  std::optional<KeptPrefix> most;
  for (const auto& [file, prefix] : found->second) {
    // These tests need no disk. Once 300 bytes are verified, a prefix of 200 is skipped unread,
    // while one of 500 is read and replaces it only if its digest holds.
    if (prefix.length != chunk.s || (most && most->bytes >= prefix.kept) || !ranges_.contains(file)) continue;
    const UniqueFd* work = workFile(file);
    if (work != nullptr && readKept(work->get(), prefix.offset, prefix.kept, prefix.keptDigest,
                                    root_.path() / RootPlaces::workFileName(file))) {
      most = KeptPrefix{RootPlaces::workFileName(file), prefix.offset, prefix.kept, prefix.keptDigest};
    }
  }
  return most;
}

const UniqueFd* EarlierWork::workFile(const Digest& h) {
  // The empty entry goes in before the open, so a file that failed to open is not tried again.
  auto [found, added] = opened_.try_emplace(h);
  if (added) {
    try {
      found->second = root_.openRegular(RootPlaces::workFileName(h));
    } catch (const std::system_error&) {
      // Gone: its ranges are missing.
    }
  }
  // Elements of an unordered_map stay put when it grows, so this pointer outlives the opening of
  // other files.
  return found->second ? &*found->second : nullptr;
}

bool EarlierWork::holds(const UniqueFd& work, const StagedChunk& place, const Chunk& chunk) {
  return readKept(work.get(), place.offset, chunk.s, chunk.h, root_.path() / RootPlaces::workFileName(place.file))
      .has_value();
}

}  // namespace quill
