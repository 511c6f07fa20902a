/*
 * Flushes open files and folders. flushData tries the lighter system call and falls back to
 * flushWhole, which retries a refused handle through a second one opened for writing.
 */
#include "platform/windows/flush.h"

namespace quill::win {
namespace {

using FlushBuffersEx = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PIO_STATUS_BLOCK);

constexpr ULONG flushDataOnly = 0x1;  // FLUSH_FLAGS_FILE_DATA_ONLY
constexpr ULONG flushNoSync = 0x2;    // FLUSH_FLAGS_NO_SYNC

// Windows 10 1709 and later have it; older systems (and Wine) do not.
FlushBuffersEx flushBuffersEx() {
  // Looked up once, on first use; a null result is kept as well.
  static const FlushBuffersEx found = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const FARPROC proc = ntdll != nullptr ? ::GetProcAddress(ntdll, "NtFlushBuffersFileEx") : nullptr;
    return reinterpret_cast<FlushBuffersEx>(reinterpret_cast<void*>(proc));
  }();
  return found;
}

// A failed query counts as a file, so flushWhole then reports the refusal instead of clearing it.
bool isFolder(HANDLE entry) {
  FILE_BASIC_INFO info{};
  return ::GetFileInformationByHandleEx(entry, FileBasicInfo, &info, sizeof info) &&
         (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::error_code flushData(HANDLE file) {
  if (const FlushBuffersEx flush = flushBuffersEx()) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = flush(file, flushDataOnly | flushNoSync, nullptr, 0, &io);
    if (NT_SUCCESS(status)) return {};
  }
  return flushWhole(file);
}

std::error_code flushWhole(HANDLE entry) {
  if (::FlushFileBuffers(entry)) return {};
  // Saved now, because isFolder and ReOpenFile may change the last error.
  const std::error_code refused = lastError();
  // Only a lack of access can be cured by reopening; other errors go straight back.
  if (refused.value() != ERROR_ACCESS_DENIED) return refused;
  const bool folder = isFolder(entry);
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  const OwnedHandle writable = own(::ReOpenFile(entry, GENERIC_WRITE, shareAll, flags));
  if (writable && ::FlushFileBuffers(writable.get())) return {};
  if (folder) return {};
  return writable ? lastError() : refused;
}

}  // namespace quill::win
