/*
 * Keeps a chunked file's work file and its text record in step, and reads such records back for a
 * later run. Bytes enter through `writeAt` and `copyInto`, and `record` then appends a line of
 * three fields for a whole range or five for a kept prefix, which the two parsers tell apart by
 * that count. Appending threads share one descriptor, guarded by `recordMutex_`. After `close` the
 * work file is addressed by name through the folder handle: `commit` renames it into place, and
 * `discard` removes it with its record.
 */
#include "engine/staging/work_file.h"

#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include "engine/core/root_places.h"
#include "platform/file_io.h"
#include "platform/folder_entries.h"
#include "platform/root_folder.h"
#include "platform/temporary_file.h"
#include "platform/utf8_path.h"

namespace quill {
namespace {

// Upper-case hex is refused too. The parsers ask this before they build a Digest from a field.
bool isDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

// A non-negative decimal number that fills `text` exactly.
bool readNumber(std::string_view text, std::int64_t& into) {
  // An overflowing number fails through `error`, and "12x" through the end check. `into` may have
  // changed even when the answer is false.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into);
  return error == std::errc() && end == text.data() + text.size() && into >= 0;
}

// A new, empty file under `leaf` in `folder`, kept open.
UniqueFd replaceWithNewFile(int folder, const Digest& h, const std::string& leaf) {
  TemporaryFile created(folder, h + ".", ".tmp");
  created.commit(folder, leaf, TemporaryFile::Durability::cache);
  // The duplicate stays open whatever `created` does with its own descriptor when it goes out of
  // scope.
  return duplicateFd(created.fd(), leaf);
}

// Each whole line of a record, split at its spaces; a last line without its newline
// may have been cut short and is left out.
void forEachLine(std::string_view record, const std::function<void(const std::vector<std::string_view>&)>& take) {
  std::vector<std::string_view> fields;
  while (!record.empty()) {
    const std::size_t end = record.find('\n');
    if (end == std::string_view::npos) break;
    std::string_view line = record.substr(0, end);
    record.remove_prefix(end + 1);
    fields.clear();
    // Two spaces in a row give an empty field, so such a line fails its reader's checks. The
    // fields are views into the record, and the vector is reused for the next line.
    for (std::size_t space = line.find(' '); space != std::string_view::npos; space = line.find(' ')) {
      fields.push_back(line.substr(0, space));
      line.remove_prefix(space + 1);
    }
    fields.push_back(line);
    take(fields);
  }
}

}  // namespace

std::vector<RecordedRange> parseRanges(std::string_view record) {
  std::vector<RecordedRange> ranges;
  forEachLine(record, [&](const std::vector<std::string_view>& fields) {
    RecordedRange range;
    // Prefix lines have five fields and so drop out here.
    if (fields.size() == 3 && readNumber(fields[0], range.offset) && readNumber(fields[1], range.length) &&
        range.length > 0 && isDigest(fields[2])) {
      range.digest = Digest(fields[2]);
      ranges.push_back(range);
    }
  });
  return ranges;
}

std::vector<RecordedPrefix> parsePrefixes(std::string_view record) {
  std::vector<RecordedPrefix> prefixes;
  using Place = std::pair<std::int64_t, Digest>;
  std::map<Place, std::size_t> places;  // where each place's prefix is in `prefixes`
  // Gathered from the whole record before anything is dropped, so a whole range outranks a prefix
  // whether its line comes earlier or later.
  std::set<Place> whole;
  forEachLine(record, [&](const std::vector<std::string_view>& fields) {
    RecordedPrefix prefix;
    if (fields.size() == 3 && readNumber(fields[0], prefix.offset) && readNumber(fields[1], prefix.length) &&
        prefix.length > 0 && isDigest(fields[2])) {
      whole.emplace(prefix.offset, Digest(fields[2]));
      return;
    }
    // `kept` may be 0, as that is the line that forgets a place. Being below `length`, it also
    // forces `length` above 0.
    if (fields.size() != 5 || !readNumber(fields[0], prefix.offset) || !readNumber(fields[1], prefix.length) ||
        !isDigest(fields[2]) || !readNumber(fields[3], prefix.kept) || prefix.kept >= prefix.length ||
        !isDigest(fields[4])) {
      return;
    }
    prefix.digest = Digest(fields[2]);
    prefix.keptDigest = Digest(fields[4]);
    // For one offset and digest, a line keeping 40 of 100 bytes and then one keeping 60 leave a
    // single entry with 60, at the first line's position. A third line keeping 0 overwrites that
    // entry, which is then erased below.
    const auto [at, added] = places.try_emplace({prefix.offset, prefix.digest}, prefixes.size());
    if (added) {
      prefixes.push_back(prefix);
    } else {
      prefixes[at->second] = prefix;
    }
  });
  // Erasing has to wait until every line is read: `places` holds indexes into `prefixes`, which an
  // earlier erase would shift.
  std::erase_if(prefixes, [&](const RecordedPrefix& prefix) {
    return prefix.kept == 0 || whole.contains({prefix.offset, prefix.digest});
  });
  return prefixes;
}

// The folder handle is a duplicate, so `commit` and `discard` do not depend on the caller keeping
// its own open. `folder_` is declared before `shown_`, so `shown` is read for its parent before it
// is moved from.
WorkFile::WorkFile(int chunksFolder, Digest h, std::int64_t s, std::filesystem::path shown)
    : folder_(duplicateFd(chunksFolder, shown.parent_path())), h_(std::move(h)), s_(s), shown_(std::move(shown)) {
  // The record first: an earlier record beside a new, empty file would name ranges it
  // does not hold, which costs only their check.
  record_ = replaceWithNewFile(folder_.get(), h_, RootPlaces::rangesLeaf(h_));
  fd_ = replaceWithNewFile(folder_.get(), h_, RootPlaces::workFileLeaf(h_));
}

void WorkFile::checkRange(std::int64_t offset, std::int64_t length) const {
  // Subtracting keeps the test from overflowing, as `offset + length` could. With `s_` at 100,
  // offset 90 takes 10 bytes but not 11, and an empty range at 100 passes.
  if (offset < 0 || length < 0 || offset > s_ || length > s_ - offset) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "a piece lies outside " + utf8Of(shown_));
  }
}

void WorkFile::writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  checkRange(offset, static_cast<std::int64_t>(bytes.size()));
  quill::writeAt(fd_.get(), offset, bytes, shown_);
}

void WorkFile::copyInto(int from, std::int64_t fromOffset, std::int64_t offset, std::int64_t length) {
  checkRange(offset, length);
  copyContent(from, fromOffset, fd_.get(), offset, length, utf8Of(shown_));
}

// The newline is what makes the line count: `forEachLine` leaves out a last line without one.
std::string rangeLine(const RecordedRange& range) {
  return std::to_string(range.offset) + " " + std::to_string(range.length) + " " + range.digest + "\n";
}

std::string prefixLine(const RecordedPrefix& prefix) {
  return std::to_string(prefix.offset) + " " + std::to_string(prefix.length) + " " + prefix.digest + " " +
         std::to_string(prefix.kept) + " " + prefix.keptDigest + "\n";
}

void forgetRecordedChunks(int chunksFolder, const std::unordered_set<Digest>& digests) {
  for (const FolderEntry& entry : folderEntries(chunksFolder)) {
    if (entry.folder || !entry.name.ends_with(".ranges")) continue;
    try {
      const std::optional<UniqueFd> record = openRegularAt(chunksFolder, entry.name);
      if (!record) continue;
      const std::string text = readAll(record->get(), entry.name);
      std::string kept;
      bool forgets = false;
      // The record is rebuilt from what parses, so a rewrite also sheds unreadable lines and
      // superseded prefixes.
      for (const RecordedRange& range : parseRanges(text)) {
        if (digests.contains(range.digest)) {
          forgets = true;
        } else {
          kept += rangeLine(range);
        }
      }
      // Parsed from the old text, so a prefix outranked by a range just dropped does not come
      // back.
      for (const RecordedPrefix& prefix : parsePrefixes(text)) {
        if (digests.contains(prefix.digest)) {
          forgets = true;
        } else {
          kept += prefixLine(prefix);
        }
      }
      // A record that names none of the digests is left as it is.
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
  appendToRecord(rangeLine({offset, length, digest}));
}

void WorkFile::record(const RecordedPrefix& prefix) { appendToRecord(prefixLine(prefix)); }

void WorkFile::appendToRecord(const std::string& line) {
  // Without the lock, lines from two threads could mix and neither would parse.
  std::lock_guard lock(recordMutex_);
  writeAll(record_.get(), {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, shown_);
}

void WorkFile::writeBackUpTo(std::int64_t offset) {
  constexpr std::int64_t step = 8 << 20;
  // Steps of 8 MiB: from 0, an offset of 5 MiB does nothing, while 9 MiB starts all 9, and the
  // next start comes at 17 MiB. Reaching the file's end lets a shorter remainder through.
  if (offset - writtenBack_ < step && offset < s_) return;
  // Only a hint: the install makes the bytes durable, whatever happens here.
  startWriteBack(fd_.get(), writtenBack_, offset - writtenBack_);
  writtenBack_ = offset;
}

void WorkFile::close() {
  // `folder_` stays open, since `commit` and `discard` still need it.
  fd_.reset();
  record_.reset();
}

void WorkFile::commit(int filesFolder) {
  // The rename goes first: if it throws, the record still lies beside the work file for the next
  // run.
  renameReplacing(folder_.get(), RootPlaces::workFileLeaf(h_), filesFolder, h_.hex());
  removeQuietly(RootPlaces::rangesLeaf(h_));
}

void WorkFile::discard() {
  // Each removal swallows its own failure, so the record is tried even when the work file stays.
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
