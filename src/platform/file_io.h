#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace quill {

// On Windows paths are UTF-16 and are opened in their long form ("\\?\"), which no
// length limit of 260 characters holds back.

// The whole content of a file. Throws std::system_error.
std::string readFile(const std::filesystem::path& path);

// The rest of an open file's content; `path` names it in the error. Throws std::system_error.
std::string readAll(int fd, const std::filesystem::path& path);

// The next bytes of an open file, as many as fit and are there; 0 at its end. `path`
// names it in the error. Throws std::system_error.
std::size_t readSome(int fd, std::span<char> into, const std::filesystem::path& path);
// The same without a throw: 0 with `error` set when the file cannot be read (an
// interrupted read is tried again), else `error` is cleared.
std::size_t readSome(int fd, std::span<std::uint8_t> into, std::error_code& error);

// Replaces the file in one step: the bytes go to a temporary sibling, which is flushed
// and renamed over the path, and the folder is flushed so the rename itself lasts.
// A reader sees the old content or the new, never a mixture. Throws std::system_error.
//
// On Windows the sibling is flushed (FlushFileBuffers) and renamed over the path through
// its own handle: with POSIX semantics where the file system has them
// (FileRenameInformationEx, which replaces a file that others hold open with
// FILE_SHARE_DELETE), else the classic rename, for which such a file first moves aside
// (renameReplacing, root_folder.h). A file that another program holds open so that
// Windows refuses is waited out (busy_files.h),
// then the error is isFileInUse's. The folder is then flushed whole: NTFS writes each
// change of name to its journal, which that flush commits with the disk's cache. A
// folder this process may not write cannot be flushed: its journal, which keeps changes
// in their order, is all there is.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);
// The same for content made while it is written: `produce` hands its bytes, in order, to
// the sink it is given. What `produce` throws leaves the file as it was.
using ContentSink = std::function<void(std::string_view)>;
void writeFileAtomically(const std::filesystem::path& path, const std::function<void(const ContentSink&)>& produce);

// Exactly `into.size()` bytes of an open file from `offset` on; a file that ends sooner is
// an error (EIO). `path` names it in the error. Throws std::system_error.
// On Windows a positioned read or write moves the file's position, which it then puts
// back: it is left alone unless another thread uses the position of the same file
// meanwhile.
void readAt(int fd, std::int64_t offset, std::span<std::uint8_t> into, const std::filesystem::path& path);

// Writes every byte to an open descriptor; `path` names it in the error. Throws std::system_error.
void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path);

// Writes every byte at `offset` of an open file, leaving its position alone; safe on
// several threads at once. Throws std::system_error.
void writeAt(int fd, std::int64_t offset, std::span<const std::uint8_t> bytes, const std::filesystem::path& path);

// Copies `size` bytes of an open file from `fromOffset` into another (or the same one,
// elsewhere) at `toOffset`, leaving both positions alone: in the kernel
// (copy_file_range, which shares extents where the file system can) or, where that is
// refused (another file system, an older kernel, a sandbox), through a buffer (always on
// Windows). A file
// that ends sooner is an error (EIO). `name` names it in the errors. Throws std::system_error.
void copyContent(int from, std::int64_t fromOffset, int to, std::int64_t toOffset, std::int64_t size,
                 const std::string& name);

// Flushes an open file or folder to disk (fsync). Throws std::system_error. On Windows
// FlushFileBuffers, through a second handle that may write where this one may not; a
// folder this process may not write is left to its journal.
void syncOpen(int fd, const std::filesystem::path& shown);
// The same without a throw: `error` says why it failed, or is cleared.
void syncOpen(int fd, std::error_code& error);

// Flushes every write to the file system an open file or folder lies on (syncfs): one
// device flush for many files. Throws std::system_error.
//
// On Windows only an administrator may flush a whole volume. This flushes the open file
// or folder whole, which empties the disk's cache and commits the journal of the file
// system (every change of name made before it); and each file that these calls rename
// (renameReplacing, TemporaryFile::commit, writeFileAtomically) has its data handed to
// the disk at its rename. So what was renamed before it is durable after it; a file only
// written in place is not.
void syncFileSystemOf(int fd, const std::filesystem::path& shown);

// Asks the kernel to start writing `length` bytes of an open file from `offset` (0: to
// its end) to disk, so that a later fsync finds little left to do. Only a hint: errors
// are ignored, and only an fsync makes the bytes durable. Nothing on Windows, whose cache
// writes behind on its own.
void startWriteBack(int fd, std::int64_t offset, std::int64_t length);

// Hints that an open file is about to be read from start to end, or that `length` of
// its bytes from `offset` (0: to its end) are read soon: the disk reads ahead while
// the caller works. Only hints: errors are ignored. Nothing on Windows, whose cache reads
// ahead on its own.
void expectSequentialReads(int fd);
void startReadAhead(int fd, std::int64_t offset, std::int64_t length);

// A second descriptor of an open file or folder, closed on exec (on Windows a handle of
// DuplicateHandle, never inherited), sharing its position. Throws std::system_error
// (`shown` names it).
UniqueFd duplicateFd(int fd, const std::filesystem::path& shown);

// Sets an open file's permission bits (07777, POSIX numbering; the umask does not
// apply). Throws std::system_error. Windows keeps no permission bits
// (executableBits, file_system_facts.h): nothing is done there.
void setPermissions(int fd, unsigned mode, const std::filesystem::path& shown);
// The same without a throw: `error` says why it failed, or is cleared.
void setPermissions(int fd, unsigned mode, std::error_code& error);

// Whether the path leads to a regular file that someone may execute. On Windows, which
// has no executable bit: a regular file whose name ends in ".exe", ".com", ".bat" or
// ".cmd" (in any case), the files Windows runs.
bool isExecutableFile(const std::filesystem::path& path);

}  // namespace quill
