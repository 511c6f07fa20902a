#pragma once

// Flushes as far as Windows lets a process that is not the administrator flush: a file
// or folder at a time (a whole volume only an administrator may flush).

#include <system_error>

#include "platform/windows/handles.h"

namespace quill::win {

// Hands what was written to an open file to the disk, without the flush of the disk's
// own cache (NtFlushBuffersFileEx with FLUSH_FLAGS_NO_SYNC, from Windows 10 1709); where
// Windows has no such flush, a whole one. The next whole flush of anything on the disk
// then makes it durable.
std::error_code flushData(HANDLE file);

// Flushes an open file or folder whole (FlushFileBuffers): its data, its entries in the
// file system's journal (which holds every change of name made before it), and the
// disk's cache. A handle that may not write is reopened for writing for it (ReOpenFile).
// Where even that is refused, a folder is left to the journal, which writes its changes
// in order on its own, and the error is cleared; a file's refusal is the error.
std::error_code flushWhole(HANDLE entry);

}  // namespace quill::win
