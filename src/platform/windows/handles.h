#pragma once

// The Windows forms' common ground: the system's headers (without the macros min and max,
// which would rewrite std::min), handles as the descriptors our headers speak of, UTF-8
// names as the system's UTF-16, and the system's errors as std::error_code.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/c_handle.h"
#include "platform/unique_fd.h"

namespace quill::win {

// Sole ownership of a handle; empty (never INVALID_HANDLE_VALUE) when there is none.
using OwnedHandle = CHandle<void, ::CloseHandle>;
// What a call that answers INVALID_HANDLE_VALUE on failure opened.
OwnedHandle own(HANDLE handle);

// Access a folder is opened with for the calls that take an open folder: to list it, to
// open what is in it, to describe it. Folders are shared with every other opener.
constexpr ACCESS_MASK folderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The handle a descriptor wraps; INVALID_HANDLE_VALUE for a descriptor that is not open.
HANDLE handleOf(int fd);
// A descriptor of the C runtime that owns the handle from now on (closing it closes the
// handle). Throws std::system_error naming `shown` when the runtime has no descriptor left.
UniqueFd adopt(OwnedHandle handle, const std::string& shown);

// UTF-8 as UTF-16 and back. Text that is not UTF-8 throws std::system_error
// (ERROR_NO_UNICODE_TRANSLATION); UTF-16 that is not whole (an unpaired surrogate) comes
// back with U+FFFD in its place.
std::wstring wide(std::string_view utf8);
// The same without a throw: false, with `error` set, for text that is not UTF-8.
bool wide(std::string_view utf8, std::wstring& into, std::error_code& error);
std::string narrow(std::wstring_view utf16);

// The path in the form that lifts the length limit: an absolute path (a relative one is
// made absolute first) behind "\\?\" ("\\?\UNC\" for a share), with backslashes, "." and
// ".." taken out as Windows would. A path already in that form is left as it is.
std::wstring longPath(const std::filesystem::path& path);

// The system's error codes: its own numbers in std::system_category(), which compare
// equal to the std::errc they mean (ERROR_FILE_NOT_FOUND to no_such_file_or_directory).
std::error_code lastError();
std::error_code errorOf(DWORD code);
std::error_code errorOfStatus(NTSTATUS status);
[[noreturn]] void fail(const std::error_code& code, const std::string& what);
// Throws the last error of the calling thread, "<what> <name>": taken before the text is
// made, which could change it.
// (A name given as UTF-8 text stays text: a path made of it would not be UTF-8 on Windows.)
[[noreturn]] void failLast(const char* what, const std::filesystem::path& name);
[[noreturn]] void failLast(const char* what, const std::string& name);

}  // namespace quill::win
