/*
 * Reads, writes, copies and flushes files through descriptors. The loops carry on after short
 * transfers and retry calls a signal interrupted (EINTR), so callers see either the whole job done
 * or an error. Failures are thrown by way of fail, which reads errno, or stored in an error_code
 * by the overloads that take one. Whole-file replacement goes through a temporary file and a
 * rename. The last few functions only advise the kernel about coming access, and their results are
 * ignored.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace quill {
namespace {

// Takes the reason from errno, so a caller whose system call did not fail sets errno first, as
// readAt does with EIO.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

}  // namespace

std::string readFile(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) fail("cannot open", path);
  return readAll(fd.get(), path);
}

std::string readAll(int fd, const std::filesystem::path& path) {
  std::string content;
  struct stat info {};
  // The size only saves reallocations: the loop reads until the end, so a file that reports 0 or
  // grows meanwhile is still read.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (const std::size_t got = readSome(fd, buffer, path)) content.append(buffer, got);
  return content;
}

// One read, which may return fewer bytes than asked for; 0 means the end of the file.
std::size_t readSome(int fd, std::span<char> into, const std::filesystem::path& path) {
  for (;;) {
    const ssize_t got = ::read(fd, into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail("cannot read", path);
  }
}

std::size_t readSome(int fd, std::span<std::uint8_t> into, std::error_code& error) {
  for (;;) {
    const ssize_t got = ::read(fd, into.data(), into.size());
    if (got >= 0) {
      // Cleared so that a result of 0 at the end of the file can be told from a failure.
      error.clear();
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      error.assign(errno, std::generic_category());
      return 0;
    }
  }
}

// Fills the whole span or throws. pread leaves the descriptor's own position alone.
void readAt(int fd, std::int64_t offset, std::span<std::uint8_t> into, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got =
        ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path);
    }
    if (got == 0) {
      // Reaching the end is no error to pread, so errno holds no reason until one is set here.
      errno = EIO;
      fail("shorter than expected", path);
    }
    done += static_cast<std::size_t>(got);
  }
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // May take only part of the bytes; the loop goes on from the first one not written.
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    written += static_cast<std::size_t>(put);
  }
}

void writeAt(int fd, std::int64_t offset, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                 static_cast<off_t>(offset) + static_cast<off_t>(written));
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    written += static_cast<std::size_t>(put);
  }
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content) {
  writeFileAtomically(path, [&](const ContentSink& sink) { sink(content); });
}

void writeFileAtomically(const std::filesystem::path& path, const std::function<void(const ContentSink&)>& produce) {
  // Beside the target, so that the rename stays within one file system. mkostemp replaces the X's
  // in this string, which from then on is the file's real name.
  std::string temporary = path.string() + ".XXXXXX";
  const UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) fail("cannot create a temporary file beside", path);
  try {
    produce([&](std::string_view piece) {
      writeAll(fd.get(), {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, temporary);
    });
    // mkostemp makes the file readable by its owner alone; fchmod sets exactly these bits,
    // whatever the umask.
    if (::fchmod(fd.get(), 0644) != 0) fail("cannot set permissions of", temporary);
    // Flushed before the rename, else a crash could leave the final name on content that never
    // reached the disk.
    if (::fsync(fd.get()) != 0) fail("cannot flush", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace", path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // A bare file name has no parent path and lies in the current folder.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename itself lasts through a crash only once the folder is flushed. A failure here is
  // thrown although the new content already stands at the path.
  if (!directory || ::fsync(directory.get()) != 0) fail("cannot flush the folder of", path);
}

void copyContent(int from, std::int64_t fromOffset, int to, std::int64_t toOffset, std::int64_t size,
                 const std::string& name) {
  std::int64_t done = 0;
  bool inKernel = true;
  std::vector<std::uint8_t> buffer;
  while (done < size) {
    // At most 1 MiB a turn: 2500000 bytes go as 1048576, 1048576 and 402848.
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(size - done, 1 << 20));
    ssize_t copied = 0;
    if (inKernel) {
      // The call advances these local offsets and not the descriptors' positions; each turn
      // computes them anew from done.
      off_t fromAt = static_cast<off_t>(fromOffset + done);
      off_t toAt = static_cast<off_t>(toOffset + done);
      copied = ::copy_file_range(from, &fromAt, to, &toAt, length, 0);
      if (copied < 0 &&
          (errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EPERM || errno == EINVAL)) {
        // The kernel cannot copy between these two files, so the rest goes through the buffer,
        // starting at done; nothing already copied is repeated.
        inKernel = false;
        continue;
      }
    } else {
      buffer.resize(length);
      copied = ::pread(from, buffer.data(), length, static_cast<off_t>(fromOffset + done));
      if (copied > 0) writeAt(to, toOffset + done, {buffer.data(), static_cast<std::size_t>(copied)}, name);
    }
    if (copied < 0) {
      if (errno == EINTR) continue;
      fail("cannot copy", name);
    }
    if (copied == 0) {
      // The source ended before size bytes were copied; without this the loop would never finish.
      errno = EIO;
      fail("shorter than its size:", name);
    }
    done += copied;
  }
}

void syncOpen(int fd, const std::filesystem::path& shown) {
  if (::fsync(fd) != 0) fail("cannot flush", shown);
}

void syncOpen(int fd, std::error_code& error) {
  if (::fsync(fd) != 0) {
    error.assign(errno, std::generic_category());
  } else {
    error.clear();
  }
}

// Flushes everything pending on the file system that holds fd, so one call can serve many files.
void syncFileSystemOf(int fd, const std::filesystem::path& shown) {
  if (::syncfs(fd) != 0) fail("cannot flush", shown);
}

void setPermissions(int fd, unsigned mode, const std::filesystem::path& shown) {
  if (::fchmod(fd, mode) != 0) fail("cannot set permissions of", shown);
}

void setPermissions(int fd, unsigned mode, std::error_code& error) {
  if (::fchmod(fd, mode) != 0) {
    error.assign(errno, std::generic_category());
  } else {
    error.clear();
  }
}

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links, so a link to an executable counts. One execute bit is enough, whether it
  // is the owner's, the group's or the others'.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

}  // namespace quill

namespace quill {

// Starts writing the range's dirty pages out; this does not make them durable, which still takes a
// sync.
void startWriteBack(int fd, std::int64_t offset, std::int64_t length) {
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// Offset 0 with length 0 covers the whole file.
void expectSequentialReads(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void startReadAhead(int fd, std::int64_t offset, std::int64_t length) {
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

// The copy closes on its own but shares the file position with fd, so a plain read through one
// moves the other.
UniqueFd duplicateFd(int fd, const std::filesystem::path& shown) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) throw std::system_error(errno, std::generic_category(), "cannot keep " + shown.string() + " open");
  return copy;
}

}  // namespace quill
