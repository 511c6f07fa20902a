#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/records.h"
#include "platform/root_folder.h"

namespace quill {

// What an update replaced, kept beneath the root so the player can go back to the
// build before it without the network: "previous/installed.json" (the record of that
// build as it stood); "previous/files/<h>", the files of that build the new one does not
// hold, each under its digest; and for a large file the new build changes, only the
// chunks the new build does not hold, in a work file "previous/chunks/<h>.part" with
// its record of ranges, as a rebuild cut short leaves them in staging.
//
// Promises: `keep` moves each kept whole file aside by a rename (no copy, no write into
// any inode) and copies kept chunks into a new file, before the install puts anything
// over them; what is beyond the budget is left to the install, which replaces or sweeps
// it as it always has. Nothing kept is trusted: `stage` hands it all to staging, whose
// check reads each file and range against its digest before it counts. An older kept
// build goes first: only one build is ever kept.
// Errors: std::system_error from the disk (`keep` before anything is moved, when the
// record cannot be written; moves that fail are skipped); `stage` throws only for the
// folders it must make. Threads: the run's thread only.
class PreviousBuild {
 public:
  explicit PreviousBuild(const RootFolder& root) : root_(root) {}

  // The kept build's record; nothing when none is kept or it cannot be read.
  std::optional<InstalledState> read() const;
  struct Kept {
    std::int64_t bytes = 0;
    std::int64_t strays = 0;  // of them, files at paths `next` does not list
  };
  // Keeps what installing `next` over `installed` (the record's bytes and its decoded
  // form) replaces, at most `budget` bytes of files.
  Kept keep(const std::string& installedBytes, const InstalledState& installed, const Manifest& next,
            std::int64_t budget) const;
  // Moves the kept files and chunks into staging's folders, where a download finds them
  // staged; the kept record stays until an install replaces it.
  void stage(int stagedFiles, int stagedChunks) const;
  // Removes whatever is kept.
  void drop() const;

 private:
  // The old build's files that `next` does not hold, in manifest order, one per digest.
  static std::vector<const ManifestFile*> replacedBy(const InstalledState& installed, const Manifest& next);
  // Copies the chunks of `file` (open as `installed`) that `held` lacks, as far as
  // `budget` goes, into a work file in `keptChunks`; returns the bytes kept.
  static std::int64_t keepChunks(int installed, const ManifestFile& file, const std::unordered_set<Digest>& held,
                                 int keptChunks, std::int64_t budget, const std::filesystem::path& shown);

  const RootFolder& root_;
};

}  // namespace quill
