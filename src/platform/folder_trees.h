#pragma once

#include <filesystem>

namespace quill {

// Whole folders handled by path, for what lies outside any root folder (the launcher's
// own bundle and what stands beside it). Each throws std::filesystem_error or
// std::system_error; none runs on more than the calling thread.

// A rename, or a copy and then the removal of the original when the two places lie on
// different file systems; what a failed copy made is removed again. On Windows
// MoveFileExW (ERROR_NOT_SAME_DEVICE between volumes).
void moveTree(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes every file and folder of a tree to disk (links are not followed), then the
// folder that holds it. On Windows each file's data is handed to the disk, then the tree's
// folder and the folder that holds it are flushed whole, which empties the disk's cache
// and commits the journal where every folder's changes are; a read-only file, which
// nothing here wrote, is left.
void syncTree(const std::filesystem::path& top);

// Flushes one folder, so that the renames in it last (on Windows as far as syncOpen,
// file_io.h, says).
void syncFolder(const std::filesystem::path& folder);

// Trades the two paths' places in one step (renameat2 with RENAME_EXCHANGE). False when
// the file system cannot do that (nothing changed); throws for any other failure.
// Always false on Windows, which cannot trade two names in one step.
bool exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace quill
