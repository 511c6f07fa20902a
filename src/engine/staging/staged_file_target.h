#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "crypto/digest.h"
#include "engine/staging/kept_bytes.h"
#include "engine/staging/unit_target.h"
#include "platform/temporary_file.h"

namespace quill {

// A whole file of `s` bytes into "staging/files" (open as `filesFolder`) under its
// digest: a temporary file until it is kept. It is what the game gets, so it is on its
// way to the disk while the run goes on; kept as a cache file, checked before every
// later use.
//
// Promises: a cut attempt's bytes stay as "<h>.part" beside it, this target's own file
// given that name (never one found there written into), with "<h>.ranges", the record
// of how many of them count and their SHA-256; a later target of the piece (`kept`, at
// `piece`) copies them into a new file of its own, read back and checked first. Once the
// file is kept, or what was kept is discarded, both go. Nothing is named beside the file
// unless an attempt was cut.
// Errors: std::system_error from the disk, from the constructor, `write` and `keep`
// (and `resume`, writing). Threads: its attempt's.
class StagedFileTarget : public UnitTarget {
 public:
  StagedFileTarget(int filesFolder, const Digest& h, std::int64_t s, KeptParts& kept, std::size_t piece);

  void write(std::span<const std::uint8_t> bytes) override;
  void keep() override;
  std::int64_t resume(Sha256& digest) override;
  void keepPart(std::int64_t length, const Sha256& digest) override;
  void discardKept() override;

 private:
  void startFile();

  const int folder_;
  const Digest h_;
  const std::int64_t s_;
  KeptParts& kept_;
  const std::size_t piece_;
  const std::optional<KeptPart> earlier_;  // what an earlier attempt kept, taken at the start
  std::unique_ptr<TemporaryFile> file_;    // none once discarded, until the next write
  std::int64_t resumed_ = 0;               // bytes taken up from "<h>.part"
  bool named_ = false;                     // "<h>.part" and its record are this piece's
};

}  // namespace quill
