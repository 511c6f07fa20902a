#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/download_plan.h"
#include "engine/staging_area.h"
#include "formats/records.h"
#include "platform/temporary_file.h"
#include "texts/texts.h"

namespace quill {

// Rebuilds a chunked file in staging from the pieces its plan names: ranges of its
// installed copy and staged chunks.
//
// Promises: the file comes back under a temporary name in "staging/files" only when the
// SHA-256 of the whole matches the manifest; the caller commits it under its digest.
// Pieces are read through one bounded buffer, whatever the files' sizes. On a mismatch
// the file's staged chunks are removed, so they are fetched again.
//
// Errors: LauncherError (Kind::rebuiltMismatch, in the run's language) on a mismatch;
// std::system_error when a piece cannot be read or the disk refuses; Cancelled once
// `stop` is requested (checked between reads). Threads: `rebuild` is const and may run
// for several files at once.
class Rebuilder {
 public:
  Rebuilder(const StagingArea& staging, const Texts& texts) : staging_(staging), texts_(texts) {}

  // `installedCopy` is the file's installed copy, relative to the root. `awaitChunk`,
  // when given, is called with the digest of each piece read from staging before it is
  // read, so a rebuild can start while its chunks are still arriving.
  std::unique_ptr<TemporaryFile> rebuild(const ManifestFile& file, std::string_view installedCopy,
                                         const std::vector<Piece>& pieces,
                                         const std::function<void(const std::string& digest)>& awaitChunk = {},
                                         std::stop_token stop = {}) const;

 private:
  const StagingArea& staging_;
  const Texts& texts_;
};

}  // namespace quill
