#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_status.h"
#include "platform/unique_fd.h"

namespace quill {

// A folder that file work cannot leave. Every path given to it is relative, with
// components joined by "/", and is resolved beneath the folder without following any
// symbolic link (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or a walk of
// openat(O_NOFOLLOW) calls where the kernel lacks it). A link on the way counts as
// missing for reading, and is removed and replaced where something is made.
// Methods throw std::system_error unless they say otherwise.
//
// Threads: every method may run on several threads at once, on one object too: each
// resolves its path afresh from the open folder and keeps no state between calls.
// Two threads that make, remove or replace the same entry at once are the callers'
// race to avoid.
//
// On Windows every name is opened through the handle of the folder before it
// (NtCreateFile relative to that folder) with FILE_OPEN_REPARSE_POINT, so that a
// symbolic link, junction or mount point is opened itself; one found on the way fails
// the walk, as a link does above, and one at the end counts as a link (file_status.h).
// Both Resolutions are this walk. Names are UTF-8, given to Windows as UTF-16; a name
// with "\" or ":" (which would name an alternate stream) is refused. Renames and
// removals go through the entry's own handle, with POSIX semantics where the file
// system has them: a file that others hold open with FILE_SHARE_DELETE is replaced or
// removed at once. Elsewhere (FAT, exFAT, Windows before 10) such a file first moves
// aside in its folder (".quill-<random>.old", removed once its last holder closes it),
// and a folder's name goes only with the last handle to it. A read-only entry is
// replaced or removed all the same. A file that another program holds
// open so that Windows refuses (a game running from it, a file opened without
// FILE_SHARE_DELETE) is waited out (busy_files.h), then the error is isFileInUse's
// (disk_errors.h); each attempt happens whole or changes nothing.
class RootFolder {
 public:
  // How paths are resolved: openat2, with the walk where the kernel refuses it; or the
  // walk alone, as on kernels without openat2 (tests take it to cover them). Windows
  // has only the walk.
  enum class Resolution { openat2, walk };

  // Opens the folder, creating it and its parents when asked. The folder itself may be
  // reached through links: where the player keeps the game is the player's choice.
  RootFolder(const std::filesystem::path& folder, bool create, Resolution resolution = Resolution::openat2);

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // A folder beneath this one ("" is this one); nothing when it is missing, not a
  // folder, or reached only through a link.
  std::optional<UniqueFd> findFolder(std::string_view relative) const;
  // The folders along `relative`, made where missing. A file, link or anything else
  // where a folder must be is removed first.
  UniqueFd makeFolders(std::string_view relative) const;
  // A regular file opened for reading; anything else (missing, a link, a FIFO, a
  // device) throws. Opening never blocks.
  UniqueFd openRegular(std::string_view relative) const;
  // The entry's status (a link at the end described, not followed), without following
  // links on the way; nothing when it cannot be reached.
  std::optional<FileStatus> status(std::string_view relative) const;
  // Removes a file, link or whole folder; a missing one is fine.
  void remove(std::string_view relative) const;

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  Resolution resolution_;
};

// Inside an open folder, never following a link (an entry's status is statusAt, in
// file_status.h): a regular file opened for reading (nothing when it is anything else),
// and the removal of a file, link or whole folder (a missing one is fine). Throw
// std::system_error on other errors.
std::optional<UniqueFd> openRegularAt(int folder, const std::string& name);
void removeAt(int folder, const std::string& name);
// Whatever stands at `name` in an open folder opened for reading, a link refused (it
// fails to open), without a check of what it is; opening may wait (a FIFO). Where it
// cannot be opened the result is empty and `error` says why (std::errc terms:
// no_such_file_or_directory for a missing one); else `error` is cleared.
UniqueFd openAt(int folder, const std::string& name, std::error_code& error);
// Renames `from` in one open folder to `to` in another, replacing what stands there: a
// file or link by the rename itself, a folder by removing it first. Throws
// std::system_error (EXDEV when the two lie on different file systems; on Windows
// ERROR_NOT_SAME_DEVICE, which compares equal to std::errc::cross_device_link). On
// Windows a file's data is handed to the disk before its new name (file_io.h,
// syncFileSystemOf).
void renameReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// "a/b/c" -> {"a/b", "c"}; "c" -> {"", "c"}.
std::pair<std::string_view, std::string_view> splitLast(std::string_view relative);

}  // namespace quill
