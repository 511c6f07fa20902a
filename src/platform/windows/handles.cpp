/*
 * Converts between the forms the Windows code works with: handles and descriptors, UTF-8 and
 * UTF-16, plain and long paths, system codes and std::error_code. Error numbers pass through
 * errorOf, and the throwing helpers end in fail.
 */
#include "platform/windows/handles.h"

#include <fcntl.h>
#include <io.h>

namespace quill::win {

OwnedHandle own(HANDLE handle) { return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

// The descriptor keeps ownership: the result must not be closed and is of use only while `fd` is
// open.
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

UniqueFd adopt(OwnedHandle handle, const std::string& shown) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) fail(std::make_error_code(std::errc::too_many_files_open), "cannot keep " + shown + " open");
  // Released only once the descriptor exists. Before that a throw still closes the handle here;
  // after it, closing it here as well would close it twice.
  handle.release();
  return UniqueFd(fd);
}

std::wstring wide(std::string_view utf8) {
  std::wstring text;
  std::error_code error;
  if (!wide(utf8, text, error)) fail(error, "not UTF-8: " + std::string(utf8));
  return text;
}

// Converts in two calls, the first only to measure. Empty text returns early because
// MultiByteToWideChar fails on a length of 0, which would look like bad UTF-8.
bool wide(std::string_view utf8, std::wstring& into, std::error_code& error) {
  into.clear();
  error.clear();
  if (utf8.empty()) return true;
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length == 0) {
    error = lastError();
    return false;
  }
  into.resize(static_cast<std::size_t>(length));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, into.data(), length);
  return true;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// Turns "C:\a\..\b" into "\\?\C:\b" and "\\server\share\f" into "\\?\UNC\server\share\f".
std::wstring longPath(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(LR"(\\?\)") || text.starts_with(LR"(\\.\)")) return text;
  // Windows makes the path absolute and takes "." and ".." out here; behind the prefix
  // it would do neither.
  const DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  // If Windows cannot resolve the path, it goes back unchanged.
  if (size == 0) return text;
  std::wstring full(size, L'\0');
  // The first call's size counts the closing null and the second's result does not, so this resize
  // drops it.
  full.resize(::GetFullPathNameW(text.c_str(), size, full.data(), nullptr));
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

std::error_code lastError() { return errorOf(::GetLastError()); }

std::error_code errorOf(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

std::error_code errorOfStatus(NTSTATUS status) { return errorOf(::RtlNtStatusToDosError(status)); }

void fail(const std::error_code& code, const std::string& what) { throw std::system_error(code, what); }

void failLast(const char* what, const std::filesystem::path& name) {
  const std::error_code error = lastError();
  fail(error, std::string(what) + " " + name.string());
}

void failLast(const char* what, const std::string& name) {
  const std::error_code error = lastError();
  fail(error, std::string(what) + " " + name);
}

}  // namespace quill::win
