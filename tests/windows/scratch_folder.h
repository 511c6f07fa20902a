#pragma once

// What the Windows tests of the platform's file services stand on: a folder of their
// own, files written and read with the system's own calls, a file held open as a game
// holds it, and links made where the system makes them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quill::testing {

namespace fs = std::filesystem;

// A path from UTF-8 text: std::filesystem takes a plain string in the system's code page.
inline fs::path utf8Path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The path in its long form, for the system's calls.
inline std::wstring longForm(const fs::path& path) {
  return LR"(\\?\)" + fs::absolute(path).lexically_normal().native();
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / (L"quill-test-" + std::to_wstring(random()) + std::to_wstring(random()));
    fs::create_directories(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      ::SetFileAttributesW(longForm(it->path()).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / utf8Path(name); }

 private:
  fs::path path_;
};

inline void writeWhole(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  const HANDLE file = ::CreateFileW(longForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path.string());
  DWORD written = 0;
  const bool done = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
  ::CloseHandle(file);
  if (!done) throw std::runtime_error("cannot write " + path.string());
}

// The content, or "(missing)".
inline std::string readWhole(const fs::path& path) {
  const HANDLE file = ::CreateFileW(longForm(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  ::CloseHandle(file);
  return content;
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file held open by another program, with the sharing it chose: a running game holds
// its files without FILE_SHARE_DELETE.
class HeldOpen {
 public:
  HeldOpen(const fs::path& path, DWORD share)
      : file_(::CreateFileW(longForm(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (file_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path.string());
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  ~HeldOpen() { release(); }
  void release() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_;
};

inline bool isReparsePoint(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(longForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction at `link` (made here) to the folder `target`; false when the system made
// none (Wine 8 makes no reparse points).
inline bool makeJunction(const fs::path& link, const fs::path& target) {
  if (!::CreateDirectoryW(longForm(link).c_str(), nullptr)) return false;
  const std::wstring substitute = LR"(\??\)" + fs::absolute(target).lexically_normal().native();
  const std::wstring printed = fs::absolute(target).lexically_normal().native();
  const std::size_t names = (substitute.size() + 1 + printed.size() + 1) * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(8 + 8 + names);
  auto put16 = [&](std::size_t at, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(buffer.data() + at, &v, 2);
  };
  const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, 8 + names);                                   // ReparseDataLength
  put16(8, 0);                                           // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
  put16(14, printed.size() * sizeof(wchar_t));           // PrintNameLength
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), printed.c_str(),
              (printed.size() + 1) * sizeof(wchar_t));
  const HANDLE folder = ::CreateFileW(longForm(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
  ::CloseHandle(folder);
  if (!made || !isReparsePoint(link)) {
    ::RemoveDirectoryW(longForm(link).c_str());
    return false;
  }
  return true;
}

// A symbolic link at `link` to `target`; false when the system made none (it needs
// developer mode or the right to make them; Wine 8 answers yes and makes nothing).
inline bool makeSymbolicLink(const fs::path& link, const fs::path& target, bool folder) {
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  return ::CreateSymbolicLinkW(longForm(link).c_str(), fs::absolute(target).native().c_str(), flags) &&
         isReparsePoint(link);
}

}  // namespace quill::testing
