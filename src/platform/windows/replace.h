#pragma once

// Renames, further names and removals of open entries (NtSetInformationFile), which
// never follow a link: a link is renamed or removed itself. Where another program holds
// a file open so that Windows refuses the change, it is tried again after the pauses of
// busyFileRetries(); each attempt happens whole or changes nothing.

#include <string_view>
#include <system_error>

#include "platform/windows/handles.h"

namespace quill::win {

// Whether a refusal waits out a file in use, or is taken as it comes (a sweep that
// passes over what it cannot remove).
enum class Busy { wait, passOver };

// Whether an error says a file is in use: a sharing or lock violation, or a mapped
// section that holds it.
bool inUse(const std::error_code& error);

// Renames the open entry (opened with DELETE access) to `name` in the open folder
// `into`, replacing a file or link standing there: with POSIX semantics where the file
// system has them (FileRenameInformationEx: a file that others hold open with
// FILE_SHARE_DELETE is replaced all the same, and a read-only one too); elsewhere with
// the classic rename, which replaces no open file: one open to holders that share its
// removal moves aside first (".quill-<random>.old" in its folder, removed once they
// close it), and a read-only one loses that attribute. A folder there is not replaced:
// that fails. A refusal for a file in use that outlasts the pauses is
// ERROR_SHARING_VIOLATION.
std::error_code renameOpen(HANDLE entry, HANDLE into, std::wstring_view name, Busy busy = Busy::wait);

// Gives the open file a further name (a hard link), `name` in `into`, replacing a file
// or link there, as renameOpen does.
std::error_code linkOpen(HANDLE file, HANDLE into, std::wstring_view name, Busy busy = Busy::wait);

// Removes the entry `name` of an open folder: a file, a link itself, or an empty folder
// (a folder with entries fails). With POSIX semantics where the file system has them
// (the name goes at once, even while others hold the file open with
// FILE_SHARE_DELETE); elsewhere a file moves aside first (as renameOpen's do) so that its
// name is free at once, and a folder's name goes once the last handle to it is closed. A
// read-only entry is removed all the same.
struct Removal {
  Busy busy = Busy::wait;
  bool folders = true;        // else a real folder there fails (is_a_directory)
  bool missingIsFine = true;  // else a missing entry is the error
};
std::error_code removeEntry(HANDLE folder, std::wstring_view name, const Removal& how = {});

// Removes a file, a link itself, or a whole folder with everything in it (never
// following a link inside it); a missing one is fine.
std::error_code removeTree(HANDLE folder, const std::wstring& name);

// renameOpen, where a real folder standing at the name makes way first (removed with
// everything in it).
std::error_code moveOver(HANDLE entry, HANDLE into, const std::wstring& name);

// The entry `name` of an open folder opened to be renamed (the link itself where it is
// one), for writing too where it may be written (so that its data can be flushed first);
// a file in use is waited out. Empty, with `error` set, where it cannot be.
OwnedHandle openToMove(HANDLE folder, std::wstring_view name, std::error_code& error);

// The same for an entry already open (with removeAccess, beneath.h).
std::error_code removeOpen(HANDLE entry, Busy busy = Busy::wait);

}  // namespace quill::win
