#pragma once

// Entries of an open folder opened through the handle of the folder (NtCreateFile with
// the folder as the root of the name), one name at a time, with FILE_OPEN_REPARSE_POINT:
// a symbolic link, junction or mount point is opened itself, never what it leads to.
// The Windows counterpart of openat(O_NOFOLLOW) and of openat2's RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS.

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_status.h"
#include "platform/folder_entries.h"
#include "platform/windows/handles.h"

namespace quill::win {

// How an entry is opened: NtCreateFile's access, sharing, disposition (FILE_OPEN,
// FILE_CREATE, FILE_OPEN_IF) and options (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE);
// FILE_OPEN_REPARSE_POINT and synchronous I/O are always added.
struct Opening {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;
  ULONG share = shareAll;
};

// Access to remove or rename an entry, and to clear its read-only attribute first.
constexpr ACCESS_MASK removeAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// Whether the open entry is a link: a reparse point of a name surrogate's tag (a
// symbolic link, junction or mount point). Other reparse points (a deduplicated or cloud
// file) hold the entry's own content and are what they seem.
bool isLink(HANDLE entry);

// The status of an open entry; nothing when the system cannot tell.
std::optional<FileStatus> describe(HANDLE entry);

// Opens the entry `name` (one name: no "/", "\" or ":", not "." or "..") of an open
// folder; "" opens the folder itself once more, with a handle of its own. A link there
// is opened itself, for the caller to judge. Empty, with `error` set, where it cannot.
OwnedHandle openEntry(HANDLE folder, std::wstring_view name, const Opening& how, std::error_code& error);

// Opens what `relative` ("a/b/c", UTF-8) leads to beneath the folder: each folder on the
// way is opened through the one before it, and one that is a link fails the walk
// (too_many_symbolic_link_levels, as on POSIX); the last entry is opened as openEntry
// opens it. "" is the folder itself.
OwnedHandle openBeneath(HANDLE folder, std::string_view relative, const Opening& how, std::error_code& error);

// The entry at `relative` beneath the folder, refused (too_many_symbolic_link_levels)
// when it is a link itself.
OwnedHandle openNoLink(HANDLE folder, std::string_view relative, const Opening& how, std::error_code& error);

// The entries of an open folder ("." and ".." left out), read through a handle of their
// own; a folder that cannot be read has none. A link to a folder is no folder.
std::vector<FolderEntry> entriesOf(HANDLE folder);

// Splits off the next name of a relative path ("a/b/c" -> "a", leaving "b/c").
std::string_view nextName(std::string_view& rest);

}  // namespace quill::win
