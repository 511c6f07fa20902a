#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chunking/local_chunk_index.h"
#include "formats/records.h"
#include "platform/root_folder.h"
#include "platform/task_group.h"

namespace quill {

// The reads of chunked files' installed copies that a check hands off, so that large
// files are read two at a time while the check goes on with the others: a copy whose
// digest is in question is hashed and cut in one read (digestAndChunkIndexOf); a copy of
// another size than the build's file, which is fetched whatever it holds, is only cut,
// for planning to take chunks from.
//
// Promises: every read handed over has run when `finish` returns; each copy is opened
// by its path beneath the root, through no link. Memory: the windows of two reads at
// most, whatever the number of files.
// Errors: a copy that cannot be read (std::system_error) only leaves its read empty;
// `finish` throws what else a read threw. Destroyed without `finish`, it drops the reads
// not yet begun and waits for the others. Threads: `hash`, `cut` and `finish` from the
// thread that made it; the reads run on two threads of its own, started with the first.
class ChunkedReads {
 public:
  struct Read {
    const ManifestFile* file = nullptr;
    bool hashed = false;                // else only cut
    std::optional<std::string> digest;  // a hashed copy that could be read
    std::optional<ChunkIndex> index;    // a copy that could be read, unless it is intact
  };

  // `hashed`, when given, is told of the bytes of each hashed copy as they are hashed,
  // on the read's thread.
  explicit ChunkedReads(const RootFolder& root, std::function<void(std::size_t bytes)> hashed = {})
      : root_(root), hashed_(std::move(hashed)) {}

  // `relative`: the copy's path beneath the root.
  void hash(const ManifestFile& file, std::string relative) { add(file, std::move(relative), true); }
  void cut(const ManifestFile& file, std::string relative) { add(file, std::move(relative), false); }
  // Waits for every read; they come back in the order they were handed over.
  std::vector<Read> finish();

 private:
  void add(const ManifestFile& file, std::string relative, bool hashed);

  const RootFolder& root_;
  const std::function<void(std::size_t bytes)> hashed_;
  std::vector<std::unique_ptr<Read>> reads_;  // each written by its own read alone
  std::optional<TaskGroup> group_;            // last: its threads end before the reads go
  std::size_t lane_ = 0;
};

}  // namespace quill
