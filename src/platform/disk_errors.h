#pragma once

#include <system_error>

namespace quill {

// What an error from the platform's calls says of the disk, asked of its code. Callers
// decide by these rather than by the system's error numbers. Threads: any.

// The disk, or the user's quota on it, is full (ENOSPC, EDQUOT; on Windows
// ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED).
bool isDiskFull(const std::error_code& code);

// The file system refuses the write: it is read-only, or the user may not write there
// (EROFS, EACCES, EPERM; on Windows ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT).
bool isWriteRefusal(const std::error_code& code);

// A file that another program holds open, which Windows will not let be renamed over or
// removed: ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_USER_MAPPED_FILE, and
// the access denial of a file held open, which the platform's calls report as a sharing
// violation once the pauses of busy_files.h have run out. Closing that program (the
// game, mostly) and trying again helps. Never on Linux, where a file in use is replaced
// like any other.
bool isFileInUse(const std::error_code& code);

// The code of a full disk, for an error that finds the room lacking before any write
// fails; isDiskFull holds for it.
std::error_code diskFullCode();

}  // namespace quill
