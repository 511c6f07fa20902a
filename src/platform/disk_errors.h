#pragma once

#include <system_error>

namespace quill {

// What an error from the platform's calls says of the disk, asked of its code. Callers
// decide by these rather than by the system's error numbers. Threads: any.

// The disk, or the user's quota on it, is full (ENOSPC, EDQUOT).
bool isDiskFull(const std::error_code& code);

// The file system refuses the write: it is read-only, or the user may not write there
// (EROFS, EACCES, EPERM).
bool isWriteRefusal(const std::error_code& code);

// The code of a full disk, for an error that finds the room lacking before any write
// fails; isDiskFull holds for it.
std::error_code diskFullCode();

}  // namespace quill
