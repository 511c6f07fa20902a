#include "engine/staging/work_file.h"

#include <charconv>
#include <system_error>

#include "engine/core/root_places.h"
#include "platform/file_io.h"
#include "platform/folder_entries.h"
#include "platform/root_folder.h"
#include "platform/temporary_file.h"

namespace quill {
namespace {

bool isDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

// A non-negative decimal number that fills `text` exactly.
bool readNumber(std::string_view text, std::int64_t& into) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into);
  return error == std::errc() && end == text.data() + text.size() && into >= 0;
}

// A new, empty file under `leaf` in `folder`, kept open.
UniqueFd replaceWithNewFile(int folder, const Digest& h, const std::string& leaf) {
  TemporaryFile created(folder, h + ".", ".tmp");
  created.commit(folder, leaf, TemporaryFile::Durability::cache);
  return duplicateFd(created.fd(), leaf);
}

}  // namespace

std::vector<RecordedRange> parseRanges(std::string_view record) {
  std::vector<RecordedRange> ranges;
  while (!record.empty()) {
    const std::size_t end = record.find('\n');
    // A last line without its newline may have been cut short.
    if (end == std::string_view::npos) break;
    const std::string_view line = record.substr(0, end);
    record.remove_prefix(end + 1);
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    RecordedRange range;
    const std::string_view digest = line.substr(second + 1);
    if (readNumber(line.substr(0, first), range.offset) &&
        readNumber(line.substr(first + 1, second - first - 1), range.length) && range.length > 0 &&
        isDigest(digest)) {
      range.digest = Digest(digest);
      ranges.push_back(range);
    }
  }
  return ranges;
}

WorkFile::WorkFile(int chunksFolder, Digest h, std::int64_t s, std::filesystem::path shown)
    : folder_(duplicateFd(chunksFolder, shown.parent_path())), h_(std::move(h)), s_(s), shown_(std::move(shown)) {
  // The record first: an earlier record beside a new, empty file would name ranges it
  // does not hold, which costs only their check.
  record_ = replaceWithNewFile(folder_.get(), h_, RootPlaces::rangesLeaf(h_));
  fd_ = replaceWithNewFile(folder_.get(), h_, RootPlaces::workFileLeaf(h_));
}

void WorkFile::checkRange(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || length < 0 || offset > s_ || length > s_ - offset) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "a piece lies outside " + shown_.string());
  }
}

void WorkFile::writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  checkRange(offset, static_cast<std::int64_t>(bytes.size()));
  quill::writeAt(fd_.get(), offset, bytes, shown_);
}

void WorkFile::copyInto(int from, std::int64_t fromOffset, std::int64_t offset, std::int64_t length) {
  checkRange(offset, length);
  copyContent(from, fromOffset, fd_.get(), offset, length, shown_.string());
}

std::string rangeLine(const RecordedRange& range) {
  return std::to_string(range.offset) + " " + std::to_string(range.length) + " " + range.digest + "\n";
}

void forgetRecordedChunks(int chunksFolder, const std::unordered_set<Digest>& digests) {
  for (const FolderEntry& entry : folderEntries(chunksFolder)) {
    if (entry.folder || !entry.name.ends_with(".ranges")) continue;
    try {
      const std::optional<UniqueFd> record = openRegularAt(chunksFolder, entry.name);
      if (!record) continue;
      const std::vector<RecordedRange> ranges = parseRanges(readAll(record->get(), entry.name));
      std::string kept;
      bool forgets = false;
      for (const RecordedRange& range : ranges) {
        if (digests.contains(range.digest)) {
          forgets = true;
        } else {
          kept += rangeLine(range);
        }
      }
      if (!forgets) continue;
      TemporaryFile rewritten(chunksFolder, entry.name + ".", ".tmp");
      rewritten.write({reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()});
      rewritten.commit(chunksFolder, entry.name, TemporaryFile::Durability::cache);
    } catch (const std::system_error&) {
      // A record that cannot be rewritten keeps its ranges; each is checked before use.
    }
  }
}

void WorkFile::record(std::int64_t offset, std::int64_t length, const Digest& digest) {
  const std::string line = rangeLine({offset, length, digest});
  std::lock_guard lock(recordMutex_);
  writeAll(record_.get(), {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, shown_);
}

void WorkFile::writeBackUpTo(std::int64_t offset) {
  constexpr std::int64_t step = 8 << 20;
  if (offset - writtenBack_ < step && offset < s_) return;
  // Only a hint: the install makes the bytes durable, whatever happens here.
  startWriteBack(fd_.get(), writtenBack_, offset - writtenBack_);
  writtenBack_ = offset;
}

void WorkFile::close() {
  fd_.reset();
  record_.reset();
}

void WorkFile::commit(int filesFolder) {
  renameReplacing(folder_.get(), RootPlaces::workFileLeaf(h_), filesFolder, h_.hex());
  removeQuietly(RootPlaces::rangesLeaf(h_));
}

void WorkFile::discard() {
  removeQuietly(RootPlaces::workFileLeaf(h_));
  removeQuietly(RootPlaces::rangesLeaf(h_));
}

void WorkFile::removeQuietly(const std::string& leaf) {
  try {
    removeAt(folder_.get(), leaf);
  } catch (const std::system_error&) {
    // Left behind: replaced by the next work file of this digest, or cleared with staging.
  }
}

}  // namespace quill
