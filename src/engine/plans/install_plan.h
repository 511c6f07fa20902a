#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/records.h"

namespace quill {

// What the caller found on disk of one applied file before its install.
struct AppliedFileFound {
  bool stagedLinked = false;  // some other name links to its staged file
  unsigned stagedMode = 0;    // the staged file's permission bits
  // The size of the regular file standing at its place; nothing when none does.
  std::optional<std::int64_t> placedSize;

  bool operator==(const AppliedFileFound&) const = default;
};

// How one file reaches its place. Every way leaves the old file's inode unwritten and
// the name holding one whole file at every moment.
struct Placement {
  enum class Action {
    renameStaged,   // the staged file itself is renamed over the place, its mode set first
    copyStaged,     // a copy of the staged file is made beside the place and renamed over it
    copyInstalled,  // the same from the installed file itself: only its mode was wrong
  };
  const ManifestFile* file;
  Action action;
  unsigned mode;         // the build's: 0755 for an executable, else 0644 (0644 without executable bits)
  bool setMode = false;  // renameStaged: the staged file's mode is not `mode` yet

  bool operator==(const Placement&) const = default;
};

// Where each file of an install comes from and how it is placed, and the room it needs.
struct InstallPlan {
  // The applied files in their order, then those placed again in theirs.
  std::vector<Placement> placements;
  // Bytes the copies need free at once; 0 when nothing is placed (nothing to check).
  std::int64_t room = 0;

  bool operator==(const InstallPlan&) const = default;
};

// Plans placing `applied` (`found` holds one entry for each, in the same order) from
// staging and `modeChanged` again from their own bytes (the plan refers to their
// entries). A digest that several paths share is copied for all but its last path, and
// so is a staged file that another name links to: it must not change. Every other
// staged file is renamed into place, its mode set where it is not the build's.
// Room: the copies are made one after another, each freeing the file it replaces, so at
// most the growth of all of them (a block at least each) plus one whole new file is
// needed at once, and 1 MiB for the journal, the record and folders; files take whole
// blocks of `blockSize` bytes (above 0). Only copies of a shared digest and files placed
// again count; sizes are checked manifest sizes, whose sum fits in 64 bits.
// Where files carry no executable bits (`executableBits` false: Windows), a file's `x`
// sets nothing: every file's mode is 0644 and no staged file's mode is set.
// A pure function: the inputs are gathered by the caller.
InstallPlan planInstall(const FileList& applied, const std::vector<AppliedFileFound>& found,
                        const FileList& modeChanged, std::int64_t blockSize, bool executableBits);

}  // namespace quill
