/*
 * Judges entries by their open handles rather than by their names, so an answer holds for the very
 * entry that was opened even if its name is given to another one meanwhile. openBeneath takes a
 * path apart with nextName, opens each name through openEntry and asks isLink about each folder
 * before it steps through it; openNoLink asks the same about the last entry. entriesOf reads its
 * listing through openEntry too. The functions keep no state between calls: what passes from step
 * to step is a handle.
 */
#include "platform/windows/beneath.h"

#include <limits>

namespace quill::win {
namespace {

// FILETIME counts 100 ns since 1601; FileStatus counts from 1970.
constexpr std::int64_t ticksTo1970 = 116444736000000000;
constexpr std::int64_t ticksPerSecond = 10000000;

void setModified(const FILETIME& time, FileStatus& status) {
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      ticksTo1970;
  // Division rounds toward zero, so a time before 1970 needs one second less. For ticks = -1 the
  // quotient is 0 and the remainder -1: seconds become -1 and the nanoseconds (-1 + 10000000) *
  // 100 = 999999900, which stays within 0 to 999999999.
  std::int64_t seconds = ticks / ticksPerSecond;
  if (ticks % ticksPerSecond < 0) --seconds;  // before 1970: the nanoseconds still count up
  status.modifiedSeconds = seconds;
  status.modifiedNanoseconds = (ticks - seconds * ticksPerSecond) * 100;
}

// A reparse point of a tag the system will not tell is taken for a link: never followed.
bool linkTag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag == 0 || IsReparseTagNameSurrogate(tag) != 0);
}

// Needs attributes already read, which spares ordinary entries the second query. A reparse point
// whose tag cannot be read counts as a link.
bool linkBy(HANDLE entry, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return linkTag(tag.FileAttributes, tag.ReparseTag);
}

}  // namespace

bool isLink(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag)) {
    return linkTag(tag.FileAttributes, tag.ReparseTag);
  }
  // The tag query failed, so only the attributes are left to go by: any reparse point then counts
  // as a link, and so does an entry that cannot be queried at all.
  BY_HANDLE_FILE_INFORMATION info{};
  return !::GetFileInformationByHandle(entry, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::optional<FileStatus> describe(HANDLE entry) {
  FileStatus status;
  ::SetLastError(NO_ERROR);  // which tells an unknown type from a failure
  switch (::GetFileType(entry)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      status.kind = FileKind::fifo;
      return status;
    case FILE_TYPE_CHAR:
      status.kind = FileKind::device;
      return status;
    default:
      if (::GetLastError() != NO_ERROR) return std::nullopt;
      status.kind = FileKind::other;
      return status;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entry, &info)) return std::nullopt;
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The link test comes first because a junction or a symbolic link to a folder carries the
  // directory attribute as well.
  status.kind = linkBy(entry, info.dwFileAttributes) ? FileKind::link : folder ? FileKind::folder : FileKind::regular;
  status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  // No permission bits on Windows: what a POSIX system would show of such an entry.
  const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  status.permissions = folder ? 0755U : readOnly ? 0444U : 0644U;
  status.names = static_cast<std::int64_t>(info.nNumberOfLinks);
  setModified(info.ftLastWriteTime, status);
  return status;
}

OwnedHandle openEntry(HANDLE folder, std::wstring_view name, const Opening& how, std::error_code& error) {
  // A separator would let one call cross several folders without a link check between them, and a
  // colon would name a stream of a file. The empty name passes: it opens the folder itself.
  if (name == L"." || name == L".." || name.find_first_of(L"\\/:") != std::wstring_view::npos) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  // UNICODE_STRING keeps its length in bytes in 16 bits. With two-byte characters 32767 of them
  // (65534 bytes) still fit; one more would wrap the cast below to 0, which names the folder
  // itself.
  if (name.size() * sizeof(wchar_t) > std::numeric_limits<USHORT>::max()) {
    error = std::make_error_code(std::errc::filename_too_long);
    return {};
  }
  UNICODE_STRING text;
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  // The length is given apart, so the name needs no terminating NUL; the call only reads the text,
  // which makes the cast harmless.
  text.Buffer = const_cast<PWSTR>(name.data());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT is refused without SYNCHRONIZE access, so that is added to
  // whatever the caller asks for.
  const NTSTATUS status =
      ::NtCreateFile(&handle, how.access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, how.share,
                     how.disposition, how.options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    error = errorOfStatus(status);
    return {};
  }
  error.clear();
  return OwnedHandle(handle);
}

std::vector<FolderEntry> entriesOf(HANDLE folder) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  // A handle of its own: a listing's place is kept in the handle it is read through.
  const OwnedHandle listing = openEntry(folder, L"", {FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE}, error);
  if (!listing) return entries;
  // 64-bit elements give the records the 8-byte alignment they need; the buffer is 65536 bytes.
  std::vector<std::uint64_t> buffer(8192);
  const auto size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  // Each call goes on where the last one stopped and fills the buffer with as many whole records
  // as fit; it fails once no entries are left, which ends the loop.
  while (::GetFileInformationByHandleEx(listing.get(), FileFullDirectoryInfo, buffer.data(), size)) {
    const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data());
    for (;;) {
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // The reparse tag of a reparse point stands where the size of extended attributes would.
        const bool link = linkTag(entry->FileAttributes, entry->EaSize);
        entries.push_back({narrow(name), (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link});
      }
      // The offset counts bytes from the start of this record, not of the buffer; 0 marks the last
      // record of this batch.
      if (entry->NextEntryOffset == 0) break;
      entry =
          reinterpret_cast<const FILE_FULL_DIR_INFO*>(reinterpret_cast<const char*>(entry) + entry->NextEntryOffset);
    }
  }
  return entries;
}

// "a/" gives "a" and leaves nothing, just as "a" does, while "a//b" gives "a" and then an empty
// name, which openBeneath refuses.
std::string_view nextName(std::string_view& rest) {
  const std::size_t slash = rest.find('/');
  const std::string_view name = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  return name;
}

OwnedHandle openBeneath(HANDLE folder, std::string_view relative, const Opening& how, std::error_code& error) {
  if (relative.empty()) return openEntry(folder, L"", how, error);
  OwnedHandle current;
  HANDLE at = folder;
  std::wstring name;
  for (std::string_view rest = relative;;) {
    const std::string_view next = nextName(rest);
    if (next.empty()) {
      error = std::make_error_code(std::errc::invalid_argument);
      return {};
    }
    if (!wide(next, name, error)) return {};
    if (rest.empty()) return openEntry(at, name, how, error);
    // The folder option turns away plain files, but a link to a folder passes it and is opened
    // itself, so the link check below is what stops the walk there.
    OwnedHandle inner =
        openEntry(at, name, {FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE}, error);
    if (!inner) return {};
    if (isLink(inner.get())) {
      error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return {};
    }
    // Closes the folder before this one, which is no longer needed once the inner one is open.
    // `at` has to be set again after the move, as its old value may be the handle just closed.
    current = std::move(inner);
    at = current.get();
  }
}

OwnedHandle openNoLink(HANDLE folder, std::string_view relative, const Opening& how, std::error_code& error) {
  OwnedHandle entry = openBeneath(folder, relative, how, error);
  if (entry && isLink(entry.get())) {
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return {};
  }
  return entry;
}

}  // namespace quill::win
