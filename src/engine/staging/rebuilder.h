#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plans/download_plan.h"
#include "engine/staging/staging_area.h"
#include "engine/staging/work_file.h"
#include "formats/records.h"
#include "texts/texts.h"

namespace quill {

// Rebuilds a chunked file in its work file from the pieces its plan names: ranges of its
// installed copy and of earlier runs' work files are copied in, in file order, and
// fetched chunks are written in by the download as they arrive; each piece is read back
// in file order into the digest of the whole as soon as it is in place.
//
// Promises: the work file counts as rebuilt only when the SHA-256 of the whole, read
// back from the work file, matches the manifest; the caller then commits it. Every byte
// is written once. Pieces are read through one bounded buffer, whatever the files'
// sizes, and the copies run at most a bounded distance ahead of that read, so that it
// finds them still in the page cache. Copies from an earlier work file are recorded, so
// a run cut short keeps them. A mismatch removes nothing: what it leaves is the caller's
// to clear once no fetch can still write there (RebuildFiles::discard).
//
// Errors: the first in file order: std::system_error when a piece cannot be read or the
// disk refuses; Cancelled once `stop` is requested (checked between pieces); then
// LauncherError (Kind::rebuiltMismatch, in the run's language) on a mismatch. Threads:
// `rebuild` is const and may run for several files at once; each copies on a thread of
// its own (calling `earlier` there) while the calling thread reads back and waits for
// fetched chunks, and that thread has ended when `rebuild` returns or throws.
class Rebuilder {
 public:
  Rebuilder(const StagingArea& staging, const Texts& texts) : staging_(staging), texts_(texts) {}

  // `installedCopy` is the file's installed copy, relative to the root; `earlier` opens
  // (or gives) the earlier file that a staged piece names. `awaitChunk`
  // is called with the digest of each fetched piece before it is read: it returns once
  // that chunk lies in `work` at every place the plan gives it.
  void rebuild(const ManifestFile& file, std::string_view installedCopy, const std::vector<Piece>& pieces,
               WorkFile& work, const std::function<int(const StagedChunk& place)>& earlier,
               const std::function<void(const Digest& digest)>& awaitChunk, std::stop_token stop = {}) const;

 private:
  const StagingArea& staging_;
  const Texts& texts_;
};

}  // namespace quill
