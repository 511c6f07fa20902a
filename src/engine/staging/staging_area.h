#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/plans/download_plan.h"
#include "formats/records.h"
#include "platform/root_folder.h"
#include "platform/unique_fd.h"

namespace quill {

// The staging folder beneath the root: whole files under their digests in
// "staging/files", chunked files being rebuilt in "staging/chunks" (see WorkFile), and
// the install journal, "staging/install.json", that names the build an install is placing.
//
// Promises: a staged object from an earlier run is used only once its digest and size
// are checked (`verified`); a whole file that fails the check is removed, so it is
// fetched again, and a chunk in an earlier work file is simply not used.
// While the journal exists the game may be between two builds; it is written durably
// before the game changes and removed before staging is cleared.
//
// Errors: std::system_error from the file system, unless a method says otherwise.
// Threads: the folders and `isStaged` may run on several threads at once; the rest
// belong to the run's thread.
class StagingArea {
 public:
  explicit StagingArea(const RootFolder& root) : root_(root) {}

  const RootFolder& root() const { return root_; }

  // The open folder that holds whole files, or work files; made when missing.
  UniqueFd filesFolder() const;
  UniqueFd chunksFolder() const;
  // The staging folder itself (made when missing), whose file system takes the download.
  UniqueFd folder() const;

  // A file of `file`'s size is staged under its digest (not checked further).
  bool isStaged(const ManifestFile& file) const;
  // Which objects `todo` needs that an earlier run staged intact: whole files (a work
  // file its record shows complete and whose bytes hash to its digest is staged whole
  // here, and counts as completed), and the chunks of chunked files that their installed
  // copies (`installedIndex`) lack, where completed files or earlier work files hold them;
  // and the first bytes that cut transfers kept (of a store object, a whole file or the
  // body of a copy, pack or patch, as "staging/files/<h>.part" with its record
  // "<h>.ranges"; of a chunk not staged, in a work file), where they hash as their records
  // say.
  // Reads every candidate whole; a damaged whole file is removed, and so is a whole
  // file's part whose bytes do not match its record.
  StagedObjects verified(const FileList& todo,
                         const std::function<const ChunkIndex&(const ManifestFile&)>& installedIndex) const;
  // Whether the staged file at `relative` holds exactly digest `h` and `s` bytes; one
  // that does not is removed.
  bool intact(std::string_view relative, const Digest& h, std::int64_t s) const;

  // Every work file: once every file is staged whole they are only clutter.
  void removeChunks() const;

  // Writes the journal naming `manifest`, synced with its folder and the root.
  void noteInstall(const Manifest& manifest) const;
  // The build the journal names; nothing when there is no journal or it is unreadable.
  std::optional<Manifest> journal() const;
  bool hasJournal() const;
  // The journal goes first (the game counts as whole again), then the rest of staging
  // as far as it will go; only the journal's removal throws.
  void clear() const;

 private:
  // The names in a folder beneath the root (none when it is missing).
  std::unordered_set<std::string> namesIn(std::string_view folder) const;
  // The first bytes of store object `object` that "<h>.part" holds as its record says.
  std::optional<KeptPrefix> keptOf(const Digest& object) const;

  const RootFolder& root_;
};

}  // namespace quill
