#include "platform/windows/replace.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "platform/busy_files.h"
#include "platform/windows/beneath.h"
#include "platform/windows/temporary_names.h"

namespace quill::win {
namespace {

// NTSTATUS values (ntstatus.h cannot be included beside windows.h).
constexpr NTSTATUS statusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS statusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS statusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS statusNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS statusAccessDenied = static_cast<NTSTATUS>(0xC0000022);

constexpr int fileDispositionInformationEx = 64;
constexpr int fileRenameInformationEx = 65;
constexpr ULONG renameReplaceIfExists = 0x1;
constexpr ULONG renamePosixSemantics = 0x2;
constexpr ULONG renameIgnoreReadOnly = 0x40;
constexpr ULONG dispositionDelete = 0x1;
constexpr ULONG dispositionPosixSemantics = 0x2;
constexpr ULONG dispositionIgnoreReadOnly = 0x10;

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION, whose first field is a BOOLEAN in
// the classic form and a ULONG of flags in the extended one.
struct NameInformation {
  union {
    BOOLEAN replaceIfExists;
    ULONG flags;
  };
  HANDLE root;
  ULONG length;
  WCHAR name[1];
};

// Set where the system has no extended form at all (older Windows, Wine); a file system
// without it (FAT) only falls back call by call.
std::atomic<bool> noExtendedRename{false};
std::atomic<bool> noExtendedDisposition{false};

bool systemLacks(NTSTATUS status) { return status == statusInvalidInfoClass || status == statusNotImplemented; }
bool fileSystemLacks(NTSTATUS status) {
  return systemLacks(status) || status == statusNotSupported || status == statusInvalidParameter;
}

NTSTATUS setInformation(HANDLE entry, void* data, std::size_t size, int what) {
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(entry, &io, data, static_cast<ULONG>(size), static_cast<FILE_INFORMATION_CLASS>(what));
}

NTSTATUS setName(HANDLE entry, HANDLE into, std::wstring_view name, int what, ULONG flags) {
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(NameInformation, name) + bytes + sizeof(wchar_t);
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* information = reinterpret_cast<NameInformation*>(buffer.data());
  if (what == fileRenameInformationEx) {
    information->flags = flags;
  } else {
    information->replaceIfExists = flags != 0 ? TRUE : FALSE;
  }
  information->root = into;
  information->length = static_cast<ULONG>(bytes);
  std::copy(name.begin(), name.end(), information->name);
  return setInformation(entry, information, size, what);
}

// A name for an entry moved aside in its folder until it goes.
std::wstring asideName() { return L".quill-" + wide(randomName()) + L".old"; }

// The classic rename replaces no file that is open, not even for holders that share its
// removal, as a rename with POSIX semantics would: the file there moves aside first (in
// its folder), the entry takes its name, and the file aside goes once its last holder
// closes it. A file that may not be removed or written (held without FILE_SHARE_DELETE,
// or running as a program) is in use as before; `refused` is the rename's own error.
std::error_code replaceAside(HANDLE entry, HANDLE into, std::wstring_view name, const std::error_code& refused) {
  std::error_code error;
  const OwnedHandle there =
      openEntry(into, name, {removeAccess | FILE_WRITE_DATA, FILE_OPEN, FILE_NON_DIRECTORY_FILE}, error);
  if (!there) return inUse(error) ? error : refused;
  if (!NT_SUCCESS(setName(there.get(), into, asideName(), FileRenameInformation, FALSE))) return refused;
  const NTSTATUS status = setName(entry, into, name, FileRenameInformation, FALSE);
  if (!NT_SUCCESS(status)) {
    setName(there.get(), into, name, FileRenameInformation, FALSE);  // back where it was
    return errorOfStatus(status);
  }
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  setInformation(there.get(), &disposition, sizeof disposition, FileDispositionInformation);
  return {};
}

std::error_code renameOnce(HANDLE entry, HANDLE into, std::wstring_view name) {
  if (!noExtendedRename.load(std::memory_order_relaxed)) {
    const NTSTATUS status = setName(entry, into, name, fileRenameInformationEx,
                                    renameReplaceIfExists | renamePosixSemantics | renameIgnoreReadOnly);
    if (NT_SUCCESS(status)) return {};
    if (systemLacks(status)) noExtendedRename = true;
    if (!fileSystemLacks(status)) return errorOfStatus(status);
  }
  const NTSTATUS status = setName(entry, into, name, FileRenameInformation, TRUE);
  if (NT_SUCCESS(status)) return {};
  if (status == statusAccessDenied) return replaceAside(entry, into, name, errorOfStatus(status));
  return errorOfStatus(status);
}

// `name` in `folder`, where given, is the entry's own: the classic removal leaves a name
// until the last holder of its file closes it, so a file moves aside first and its name
// is free at once (and comes back should the removal fail).
std::error_code removeOnce(HANDLE entry, HANDLE folder = nullptr, std::wstring_view name = {}) {
  if (!noExtendedDisposition.load(std::memory_order_relaxed)) {
    ULONG flags = dispositionDelete | dispositionPosixSemantics | dispositionIgnoreReadOnly;
    const NTSTATUS status = setInformation(entry, &flags, sizeof flags, fileDispositionInformationEx);
    if (NT_SUCCESS(status)) return {};
    if (systemLacks(status)) noExtendedDisposition = true;
    if (!fileSystemLacks(status)) return errorOfStatus(status);
  }
  const auto status = describe(entry);
  const bool aside = folder != nullptr && status && !status->folder() &&
                     NT_SUCCESS(setName(entry, folder, asideName(), FileRenameInformation, FALSE));
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  const NTSTATUS removed = setInformation(entry, &disposition, sizeof disposition, FileDispositionInformation);
  if (NT_SUCCESS(removed)) return {};
  if (aside) setName(entry, folder, name, FileRenameInformation, FALSE);
  return errorOfStatus(removed);
}

bool clearReadOnly(HANDLE entry) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(entry, FileBasicInfo, &info, sizeof info)) return false;
  if ((info.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Times of zero are left as they are.
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = info.LastWriteTime.QuadPart = 0;
  info.ChangeTime.QuadPart = 0;
  return ::SetFileInformationByHandle(entry, FileBasicInfo, &info, sizeof info) != 0;
}

enum class Next { fail, now, later };

// What to do after `error` refused a change of the entry `name` of `base` ("": `base`
// itself): a read-only entry loses that attribute and is tried again at once (once); an
// access denial of a file whose holders keep others from removing or writing it (which
// Windows tells when asked to open it so) is a file in use, like a sharing or lock
// violation.
Next judge(const std::error_code& error, HANDLE base, std::wstring_view name, bool& cleared) {
  if (inUse(error)) return Next::later;
  if (error.value() != ERROR_ACCESS_DENIED) return Next::fail;
  std::error_code ignored;
  if (const OwnedHandle there = openEntry(base, name, {FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES}, ignored)) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(there.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Next::fail;
    }
    if (!cleared && clearReadOnly(there.get())) {
      cleared = true;
      return Next::now;
    }
  }
  // In use: its holders keep others from removing or writing it (a file opened without
  // FILE_SHARE_DELETE, a program running from it).
  std::error_code held;
  const OwnedHandle probe = openEntry(base, name, {DELETE | FILE_WRITE_DATA}, held);
  return !probe && inUse(held) ? Next::later : Next::fail;
}

std::error_code whileInUse(const std::function<std::error_code()>& attempt, HANDLE base, std::wstring_view name,
                           Busy busy) {
  const std::vector<std::chrono::milliseconds> pauses = busy == Busy::wait ? busyFileRetries().pauses
                                                                           : std::vector<std::chrono::milliseconds>();
  std::size_t paused = 0;
  bool cleared = false;
  for (;;) {
    const std::error_code error = attempt();
    if (!error) return error;
    switch (judge(error, base, name, cleared)) {
      case Next::fail:
        return error;
      case Next::now:
        continue;
      case Next::later:
        if (paused == pauses.size()) return errorOf(ERROR_SHARING_VIOLATION);
        std::this_thread::sleep_for(pauses[paused++]);
    }
  }
}

bool missing(const std::error_code& error) {
  return error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND;
}

// A real folder (not a link to one) at the entry.
bool isRealFolder(HANDLE folder, const std::wstring& name) {
  std::error_code error;
  const OwnedHandle entry = openEntry(folder, name, {FILE_READ_ATTRIBUTES}, error);
  const auto status = entry ? describe(entry.get()) : std::nullopt;
  return status && status->folder();
}

}  // namespace

bool inUse(const std::error_code& error) {
  if (error.category() != std::system_category()) return false;
  const int value = error.value();
  return value == ERROR_SHARING_VIOLATION || value == ERROR_LOCK_VIOLATION || value == ERROR_USER_MAPPED_FILE;
}

std::error_code renameOpen(HANDLE entry, HANDLE into, std::wstring_view name, Busy busy) {
  return whileInUse([&] { return renameOnce(entry, into, name); }, into, name, busy);
}

std::error_code linkOpen(HANDLE file, HANDLE into, std::wstring_view name, Busy busy) {
  return whileInUse(
      [&] {
        const NTSTATUS status = setName(file, into, name, FileLinkInformation, TRUE);
        return NT_SUCCESS(status) ? std::error_code() : errorOfStatus(status);
      },
      into, name, busy);
}

std::error_code removeEntry(HANDLE folder, std::wstring_view name, const Removal& how) {
  return whileInUse(
      [&] {
        std::error_code error;
        const OwnedHandle entry = openEntry(folder, name, {removeAccess}, error);
        if (!entry) return how.missingIsFine && missing(error) ? std::error_code() : error;
        if (!how.folders) {
          const auto status = describe(entry.get());
          if (status && status->folder()) return std::make_error_code(std::errc::is_a_directory);
        }
        return removeOnce(entry.get(), folder, name);
      },
      folder, name, how.busy);
}

std::error_code removeTree(HANDLE folder, const std::wstring& name) {
  std::error_code error = removeEntry(folder, name);
  if (error.value() != ERROR_DIR_NOT_EMPTY) return error;
  const OwnedHandle inner = openEntry(folder, name, {folderAccess, FILE_OPEN, FILE_DIRECTORY_FILE}, error);
  if (!inner) return error;
  if (isLink(inner.get())) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  for (const FolderEntry& entry : entriesOf(inner.get())) {
    if (const std::error_code inside = removeTree(inner.get(), wide(entry.name))) return inside;
  }
  return removeEntry(folder, name);
}

std::error_code moveOver(HANDLE entry, HANDLE into, const std::wstring& name) {
  std::error_code error = renameOpen(entry, into, name);
  if (!error) return error;
  if (!isRealFolder(into, name)) return error;
  if (const std::error_code removed = removeTree(into, name)) return removed;
  return renameOpen(entry, into, name);
}

OwnedHandle openToMove(HANDLE folder, std::wstring_view name, std::error_code& error) {
  OwnedHandle entry;
  error = whileInUse(
      [&] {
        std::error_code refused;
        entry = openEntry(folder, name, {removeAccess | FILE_WRITE_DATA}, refused);
        // A read-only file, or one another program opened without FILE_SHARE_WRITE, is
        // still moved: only its flush is left out.
        if (!entry) entry = openEntry(folder, name, {removeAccess}, refused);
        return refused;
      },
      folder, name, Busy::wait);
  return entry;
}

std::error_code removeOpen(HANDLE entry, Busy busy) {
  return whileInUse([&] { return removeOnce(entry); }, entry, L"", busy);
}

}  // namespace quill::win
