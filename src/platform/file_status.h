#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quill {

// What an entry of a folder is. A link is itself an entry: it is described, never followed.
// On Windows a link is a reparse point of a name surrogate (a symbolic link, junction or
// mount point; one whose tag the system will not tell too); other reparse points (a
// deduplicated or cloud file) hold the entry's own content and are files or folders. A
// pipe is a fifo, a character device a device.
enum class FileKind { regular, folder, link, fifo, socket, device, other };

// What the system says of one file, folder or link, as plain values: what callers
// compare (kinds, sizes, the executable bit, times) without the system's own records.
struct FileStatus {
  FileKind kind = FileKind::other;
  std::int64_t size = 0;
  // The permission bits in their POSIX numbering (0755: rwxr-xr-x; set-id and sticky
  // bits above them, 07777 in all): the form a build's file modes are given in. Windows
  // keeps none (executableBits, file_system_facts.h): there a file shows 0644 (0444 when
  // it is read-only) and a folder 0755, whatever mode was set.
  unsigned permissions = 0;
  // How many names (hard links) the file has.
  std::int64_t names = 1;
  // The time of the last change to the content, since 1970: whole seconds and the
  // nanoseconds past them, as exact as the file system keeps it (100 ns on NTFS).
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  bool regular() const { return kind == FileKind::regular; }
  bool folder() const { return kind == FileKind::folder; }
  // Whether its owner may execute it (the bit a build's executable files carry).
  bool ownerExecutable() const { return (permissions & 0100U) != 0; }
  // Whether anyone may execute it.
  bool anyoneExecutable() const { return (permissions & 0111U) != 0; }
};

// The status of an open file or folder; nothing when the system cannot tell. Threads:
// any, on any open file.
std::optional<FileStatus> statusOfOpen(int fd);
// The same; throws std::system_error "cannot examine <shown>" (the system's code) when
// the system cannot tell.
FileStatus statusOfOpen(int fd, const std::filesystem::path& shown);

// The status of the entry `name` in an open folder, never following a link (a link is
// described as one); nothing when it cannot be reached. Threads: any.
std::optional<FileStatus> statusAt(int folder, const std::string& name);

// The status of the entry a path leads to; a link at the path's end is described, not
// followed (links on the way are followed). Nothing when it cannot be reached.
// Threads: any.
std::optional<FileStatus> entryStatus(const std::filesystem::path& path);

}  // namespace quill
