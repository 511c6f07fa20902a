#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "crypto/digest.h"
#include "platform/unique_fd.h"

namespace quill {

// A range of a work file that held a verified chunk when it was recorded.
struct RecordedRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  Digest digest;

  bool operator==(const RecordedRange&) const = default;
};

// The first bytes of a piece that an attempt kept when its transfer was cut: `kept` of
// the piece's `length` bytes lie at `offset`, and hashed to `keptDigest` when recorded.
// A record says so in a line of five fields; a later line about the same place (offset
// and piece) replaces it, one keeping no bytes forgets it, and the piece's whole range
// outranks it.
struct RecordedPrefix {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  Digest digest;
  std::int64_t kept = 0;
  Digest keptDigest;

  bool operator==(const RecordedPrefix&) const = default;
};

// The ranges a record names, in its order; a line that does not read as one (a line
// cut short by a power cut) is skipped.
std::vector<RecordedRange> parseRanges(std::string_view record);
// The prefixes a record names, by the rules above, in the order of their places'
// first lines; lines that do not read as one are skipped.
std::vector<RecordedPrefix> parsePrefixes(std::string_view record);
// A range, or a prefix, as its record's line says it.
std::string rangeLine(const RecordedRange& range);
std::string prefixLine(const RecordedPrefix& prefix);
// Drops the ranges of these chunks from every record in "staging/chunks" (open as
// `chunksFolder`), so that no later run takes them from there; errors are ignored.
void forgetRecordedChunks(int chunksFolder, const std::unordered_set<Digest>& digests);

// A chunked file being rebuilt in "staging/chunks": its work file ("<h>.part"), into
// which every piece is written once, at its offset, as it comes; and beside it the
// record ("<h>.ranges") of the ranges that hold fetched chunks already checked, and of
// the first bytes of chunks whose transfers were cut, so that a run cut short keeps
// them for the next (which checks them again before use).
//
// Promises: the work file is a new file, never one an earlier run left there (that one
// is replaced by name; a caller that still needs its bytes opens it first); a range is
// recorded only after its bytes are written; nothing is ever written outside the
// file's `s` bytes. Neither file is synced: what they hold is checked before it counts.
//
// Errors: std::system_error. Threads: `writeAt`, `copyInto` and `record` may run on
// several threads at once; the rest belongs to one thread at a time.
class WorkFile {
 public:
  // `chunksFolder` is "staging/chunks" opened; `shown` names the work file in errors.
  WorkFile(int chunksFolder, Digest h, std::int64_t s, std::filesystem::path shown);

  const Digest& digest() const { return h_; }
  std::int64_t size() const { return s_; }
  int fd() const { return fd_.get(); }
  const std::filesystem::path& shown() const { return shown_; }

  void writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes);
  // `length` bytes of `from` at `fromOffset` into this file at `offset`.
  void copyInto(int from, std::int64_t fromOffset, std::int64_t offset, std::int64_t length);
  // Notes that the range holds chunk `digest`, written and checked.
  void record(std::int64_t offset, std::int64_t length, const Digest& digest);
  // Notes the first bytes of a chunk that lie at the prefix's offset, written.
  void record(const RecordedPrefix& prefix);
  // Asks the kernel to start writing what lies before `offset` to disk: the rebuilt
  // file is what the game gets, and a later fsync then finds little left to do.
  void writeBackUpTo(std::int64_t offset);

  // Closes both files; what follows works by name.
  void close();
  // Moves the work file, checked whole, to `filesFolder` under its digest; the record goes.
  void commit(int filesFolder);
  // Removes the work file and its record, ignoring errors.
  void discard();

 private:
  void checkRange(std::int64_t offset, std::int64_t length) const;
  void appendToRecord(const std::string& line);
  void removeQuietly(const std::string& leaf);

  UniqueFd folder_;
  const Digest h_;
  const std::int64_t s_;
  const std::filesystem::path shown_;
  UniqueFd fd_;
  UniqueFd record_;
  std::mutex recordMutex_;
  std::int64_t writtenBack_ = 0;
};

}  // namespace quill
