#pragma once

#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"

namespace quill {

// Files and folders named by a path of their own, for what lies outside any RootFolder
// (the publisher's build and store, a key file, the temporary folder). Each opens with
// close-on-exec. Threads: any; each call stands alone.
//
// On Windows a path is UTF-16 and is opened in its long form ("\\?\"); a link is a
// reparse point of a name surrogate (file_status.h); nothing is inherited by a child.

// An existing folder opened for use by the calls that take an open folder. Throws
// std::system_error "cannot open <folder>" (the system's code).
UniqueFd openFolder(const std::filesystem::path& folder);

// A file opened for reading. A link at the path's end is not followed: it fails to open
// (links on the way are followed). With `Waiting::never` opening returns at once where
// it would wait (a FIFO without a writer), which suits a file that might be anything.
// Where it cannot be opened the result is empty and `error` says why (std::errc terms:
// no_such_file_or_directory for a missing one); else `error` is cleared. Nothing on
// Windows waits to be opened (a pipe has a name of its own there), and a folder fails
// there to open (is_a_directory) where on POSIX it fails to be read.
enum class Waiting { allowed, never };
UniqueFd openForReading(const std::filesystem::path& path, std::error_code& error, Waiting waiting = Waiting::allowed);

// A new file made for writing with these permission bits (less the umask), never one
// that exists and never through a link at the path's end. Where it cannot be made the
// result is empty and `error` says why (file_exists when something stands there). The
// bits do nothing on Windows.
UniqueFd createNewFile(const std::filesystem::path& path, unsigned permissions, std::error_code& error);

// Whether this process may read the file at the path (its permissions, checked for the
// process's real user as the system does). On Windows: whether it opens for reading
// now (a file that another program holds closed to readers does not).
bool isReadable(const std::filesystem::path& path);

// Removes the file (or link) at the path; a folder is not removed. Throws
// std::system_error "cannot remove <path>" (the system's code). On Windows a file in
// use is waited out (busy_files.h), then the error is isFileInUse's.
void removeFile(const std::filesystem::path& path);

}  // namespace quill
