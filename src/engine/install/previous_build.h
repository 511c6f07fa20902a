#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/records.h"
#include "platform/root_folder.h"

namespace quill {

// What an update replaced, kept beneath the root so the player can go back to the
// build before it without the network: "previous/installed.json" (the record of that
// build as it stood) and "previous/files/<h>", the files of that build the new one does
// not hold, each under its digest.
//
// Promises: `keep` moves each kept file aside by a rename (no copy, no write into any
// inode), before the install puts anything over it; files beyond the budget are left to
// the install, which replaces or sweeps them as it always has. Nothing kept is trusted:
// `stage` hands the files to staging, whose check reads each against its digest before
// it counts. An older kept build goes first: only one build is ever kept.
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
  // Moves the kept files into staging's folder of whole files, where a download finds
  // them staged; the kept record stays until an install replaces it.
  void stage(int stagedFolder) const;
  // Removes whatever is kept.
  void drop() const;

 private:
  // The old build's files that `next` does not hold, in manifest order, one per digest.
  static std::vector<const ManifestFile*> replacedBy(const InstalledState& installed, const Manifest& next);

  const RootFolder& root_;
};

}  // namespace quill
