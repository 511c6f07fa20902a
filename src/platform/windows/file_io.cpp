/*
 * Reads, writes, copies, flushes and replaces files through C runtime descriptors, whose Windows
 * handles go to the system calls. Reads end in readOnce and writes in writeEvery; both take an
 * optional offset and without one go on from the handle's own position. The functions that take
 * offsets hold a PositionKept, so a caller may mix both kinds on one descriptor.
 * writeFileAtomically fills a temporary file beside the target, flushes it, renames it over the
 * target and then flushes the folder, and it depends on that order.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <vector>

#include "platform/path_files.h"
#include "platform/windows/beneath.h"
#include "platform/windows/flush.h"
#include "platform/windows/handles.h"
#include "platform/windows/replace.h"
#include "platform/windows/temporary_names.h"

namespace quill {
namespace {

using win::handleOf;

// One call reads or writes at most this much.
constexpr std::size_t largestCall = 1U << 30;

[[noreturn]] void fail(const std::error_code& error, const std::string& what, const std::filesystem::path& path) {
  win::fail(error, what + " " + path.string());
}
[[noreturn]] void fail(const std::error_code& error, const std::string& what, const std::string& name) {
  win::fail(error, what + " " + name);
}

// A positioned read or write on Windows moves the file's position: it is put back.
class PositionKept {
 public:
  // A move by zero from the current position reports that position. If it fails, kept_ stays false
  // and the destructor moves nothing.
  explicit PositionKept(HANDLE file) : file_(file) { kept_ = ::SetFilePointerEx(file, {}, &at_, FILE_CURRENT) != 0; }
  ~PositionKept() {
    if (kept_) ::SetFilePointerEx(file_, at_, nullptr, FILE_BEGIN);
  }
  // A copy would put the position back a second time, perhaps after later reads had moved it on.
  PositionKept(const PositionKept&) = delete;
  PositionKept& operator=(const PositionKept&) = delete;

 private:
  HANDLE file_;
  LARGE_INTEGER at_{};
  bool kept_ = false;
};

// OVERLAPPED takes the offset as two 32-bit halves: 5 GiB, 0x140000000, becomes Offset 0x40000000
// and OffsetHigh 1.
OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return where;
}

// Up to `size` bytes at `offset` (or at the position, without one); 0 at the end.
std::size_t readOnce(HANDLE file, std::uint8_t* into, std::size_t size, const std::int64_t* offset,
                     std::error_code& error) {
  DWORD got = 0;
  OVERLAPPED where = offset != nullptr ? at(*offset) : OVERLAPPED{};
  // ReadFile takes a 32-bit length. Without the cap a size of exactly 4 GiB would be cut to 0, and
  // the empty read would pass for the end of the file.
  const auto length = static_cast<DWORD>(std::min(size, largestCall));
  if (::ReadFile(file, into, length, &got, offset != nullptr ? &where : nullptr)) {
    error.clear();
    return got;
  }
  const DWORD code = ::GetLastError();
  // The end of a file read at an offset, and of a pipe whose writer is gone.
  if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) {
    error.clear();
  } else {
    error = win::errorOf(code);
  }
  // Zero comes back both at the end and on a failure; only `error` tells them apart.
  return 0;
}

// `shown` names the file in the error.
void writeEvery(HANDLE file, std::span<const std::uint8_t> bytes, const std::int64_t* offset,
                const std::string& shown) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD put = 0;
    // One call may not cover everything, so each pass aims past what is already written: offset
    // 100 with 40 bytes written gives 140. Without an offset this value goes unused and the
    // handle's position moves on by itself.
    const std::int64_t where = offset != nullptr ? *offset + static_cast<std::int64_t>(written) : 0;
    OVERLAPPED position = at(where);
    const auto length = static_cast<DWORD>(std::min(bytes.size() - written, largestCall));
    if (!::WriteFile(file, bytes.data() + written, length, &put, offset != nullptr ? &position : nullptr)) {
      win::failLast("cannot write", shown);
    }
    written += put;
  }
}

// Lowers ASCII letters only, since std::tolower is not defined for values beyond an unsigned char.
// "Setup.EXE" matches; "run.bat.txt" does not, because only the last extension, ".txt", counts.
bool hasProgramExtension(const std::filesystem::path& path) {
  std::wstring extension = path.extension().native();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](wchar_t c) { return c < 128 ? static_cast<wchar_t>(std::tolower(c)) : c; });
  static constexpr std::array<std::wstring_view, 4> programs = {L".exe", L".com", L".bat", L".cmd"};
  return std::find(programs.begin(), programs.end(), extension) != programs.end();
}

}  // namespace

std::string readFile(const std::filesystem::path& path) {
  win::OwnedHandle file = win::own(::CreateFileW(win::longPath(path).c_str(), GENERIC_READ, win::shareAll, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) win::failLast("cannot open", path);
  // The descriptor owns the handle from here and closes it on return, also when readAll throws.
  const UniqueFd fd = win::adopt(std::move(file), path.string());
  return readAll(fd.get(), path);
}

// Reads from the descriptor's current position until readSome returns 0. The size only reserves
// room, so a file that grows meanwhile, or an input that has no size to ask for, is still read to
// its end.
std::string readAll(int fd, const std::filesystem::path& path) {
  std::string content;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handleOf(fd), &size) && size.QuadPart > 0)
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  while (const std::size_t got = readSome(fd, buffer, path)) content.append(buffer, got);
  return content;
}

std::size_t readSome(int fd, std::span<char> into, const std::filesystem::path& path) {
  std::error_code error;
  const std::size_t got =
      readOnce(handleOf(fd), reinterpret_cast<std::uint8_t*>(into.data()), into.size(), nullptr, error);
  if (error) fail(error, "cannot read", path);
  return got;
}

// Reports a failure through `error` instead of throwing; a result of 0 with `error` clear is the
// end.
std::size_t readSome(int fd, std::span<std::uint8_t> into, std::error_code& error) {
  return readOnce(handleOf(fd), into.data(), into.size(), nullptr, error);
}

// Fills the whole span or throws. For 10 bytes at offset 100, a first read of 6 is followed by one
// of 4 at offset 106; an empty span reads nothing.
void readAt(int fd, std::int64_t offset, std::span<std::uint8_t> into, const std::filesystem::path& path) {
  const HANDLE file = handleOf(fd);
  const PositionKept position(file);
  std::size_t done = 0;
  while (done < into.size()) {
    std::error_code error;
    const std::int64_t where = offset + static_cast<std::int64_t>(done);
    const std::size_t got = readOnce(file, into.data() + done, into.size() - done, &where, error);
    if (error) fail(error, "cannot read", path);
    // An end before the span is full must throw, or the loop would ask for the same bytes forever.
    if (got == 0) fail(std::make_error_code(std::errc::io_error), "shorter than expected", path);
    done += got;
  }
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  writeEvery(handleOf(fd), bytes, nullptr, path.string());
}

void writeAt(int fd, std::int64_t offset, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  const HANDLE file = handleOf(fd);
  // Its destructor also runs when writeEvery throws, so the position is put back after a failed
  // write too.
  const PositionKept position(file);
  writeEvery(file, bytes, &offset, path.string());
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content) {
  writeFileAtomically(path, [&](const ContentSink& sink) { sink(content); });
}

void writeFileAtomically(const std::filesystem::path& path, const std::function<void(const ContentSink&)>& produce) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const UniqueFd folder = openFolder(path.has_parent_path() ? path.parent_path() : ".");
  const std::wstring name = path.filename().native();
  win::CreatedFile created;
  try {
    // The temporary file lies in the target's own folder, so the rename stays within one volume.
    // For "a.txt" the prefix passed is "a.txt.".
    created = win::createTemporary(handleOf(folder.get()), win::narrow(name) + ".", "");
  } catch (const std::system_error& error) {
    fail(error.code(), "cannot create a temporary file beside", path);
  }
  const std::filesystem::path temporary = path.parent_path() / win::wide(created.name);
  const HANDLE file = created.file.get();
  try {
    // Each piece lands behind the one before, as no offset is given. If `produce` never calls the
    // sink, the new file is empty.
    produce([&](std::string_view piece) {
      writeEvery(file, {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, nullptr,
                 temporary.string());
    });
    // The content must reach the disk before the name does; otherwise a crash could leave the
    // target's name on a file whose data was never written.
    if (const std::error_code error = win::flushWhole(file)) fail(error, "cannot flush", temporary);
    const std::error_code error = win::renameOpen(file, handleOf(folder.get()), name);
    if (error) fail(error, "cannot replace", path);
  } catch (...) {
    // Reached by a throw from `produce` as well as by a failed write, flush or rename, so the
    // temporary file is not left behind on purpose in any of these cases.
    win::removeOpen(file, win::Busy::passOver);
    throw;
  }
  // Makes the change of name durable. A failure here is thrown although the target already has the
  // new content.
  if (const std::error_code error = win::flushWhole(handleOf(folder.get()))) {
    fail(error, "cannot flush the folder of", path);
  }
}

// Copies by offset through a buffer of at most 1 MiB: a size of 2.5 MiB takes pieces of 1, 1 and
// 0.5 MiB when every read is full. A size of zero or less copies nothing.
void copyContent(int from, std::int64_t fromOffset, int to, std::int64_t toOffset, std::int64_t size,
                 const std::string& name) {
  const HANDLE source = handleOf(from);
  const HANDLE target = handleOf(to);
  const PositionKept sourcePosition(source);
  const PositionKept targetPosition(target);
  std::vector<std::uint8_t> buffer;
  std::int64_t done = 0;
  while (done < size) {
    buffer.resize(static_cast<std::size_t>(std::min<std::int64_t>(size - done, 1 << 20)));
    std::error_code error;
    const std::int64_t where = fromOffset + done;
    const std::size_t got = readOnce(source, buffer.data(), buffer.size(), &where, error);
    if (error) fail(error, "cannot copy", name);
    // The bytes copied before the source ran out stay in the target.
    if (got == 0) fail(std::make_error_code(std::errc::io_error), "shorter than its size:", name);
    const std::int64_t into = toOffset + done;
    writeEvery(target, {buffer.data(), got}, &into, name);
    // Advances by what was read, not by the buffer's size, so a short read leaves no gap.
    done += static_cast<std::int64_t>(got);
  }
}

void syncOpen(int fd, const std::filesystem::path& shown) {
  if (const std::error_code error = win::flushWhole(handleOf(fd))) fail(error, "cannot flush", shown);
}

void syncOpen(int fd, std::error_code& error) { error = win::flushWhole(handleOf(fd)); }

// Flushes just the one open file or folder, not the volume it lies on.
void syncFileSystemOf(int fd, const std::filesystem::path& shown) { syncOpen(fd, shown); }

void startWriteBack(int, std::int64_t, std::int64_t) {}

// Does nothing; readFile gives its hint when it opens the file, with FILE_FLAG_SEQUENTIAL_SCAN.
void expectSequentialReads(int) {}

void startReadAhead(int, std::int64_t, std::int64_t) {}

// Both descriptors refer to one open file and share its position, so reading through one moves the
// other. Each must still be closed on its own.
UniqueFd duplicateFd(int fd, const std::filesystem::path& shown) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handleOf(fd), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    // Taken before the message is built, which could change the thread's last error.
    const std::error_code error = win::lastError();
    fail(error, "cannot keep", shown.string() + " open");
  }
  return win::adopt(win::OwnedHandle(copy), shown.string());
}

void setPermissions(int, unsigned, const std::filesystem::path&) {}

// Clears the error so that the caller sees success, though nothing is changed.
void setPermissions(int, unsigned, std::error_code& error) { error.clear(); }

// Follows a link to its target for the status but takes the extension from the path as given.
// FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, and regular() then turns it down.
bool isExecutableFile(const std::filesystem::path& path) {
  const win::OwnedHandle file = win::own(::CreateFileW(win::longPath(path).c_str(), FILE_READ_ATTRIBUTES, win::shareAll,
                                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return false;
  const auto status = win::describe(file.get());
  return status && status->regular() && hasProgramExtension(path);
}

}  // namespace quill
