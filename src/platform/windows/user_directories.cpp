#include "platform/user_directories.h"

// <windows.h> before the headers that build on it.
#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <vector>

#include "platform/c_handle.h"
#include "platform/windows/handles.h"

namespace quill {
namespace {

std::optional<std::wstring> variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < value.size()) return value.substr(0, length);
    value.resize(length);
  }
}

std::optional<std::string> textVariable(const wchar_t* name) {
  if (auto value = variable(name)) return win::narrow(*value);
  return std::nullopt;
}

// A variable that names a folder counts only when it holds an absolute path.
std::optional<std::filesystem::path> folderVariable(const wchar_t* name) {
  auto value = variable(name);
  if (!value || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID folder) {
  PWSTR found = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(folder, KF_FLAG_DEFAULT, nullptr, &found);
  const CHandle<wchar_t, ::CoTaskMemFree> owned(found);
  if (FAILED(result) || found == nullptr || found[0] == L'\0') return std::nullopt;
  return std::filesystem::path(found);
}

// The account's security identifier as text ("S-1-5-21-…"), when the name is a user's.
std::optional<std::wstring> userSid(const std::wstring& name) {
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use{};
  ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return std::nullopt;
  std::vector<BYTE> sid(sidSize);
  std::wstring domain(domainSize, L'\0');
  if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use) ||
      use != SidTypeUser) {
    return std::nullopt;
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid.data(), &text)) return std::nullopt;
  const CHandle<wchar_t, ::LocalFree> owned(text);
  return std::wstring(text);
}

std::vector<std::string> interfaceLanguages() {
  ULONG count = 0;
  ULONG size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
  std::wstring names(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) return {};
  // "ru-RU\0en-US\0\0": tags already in the form the Linux side makes of its locales.
  std::vector<std::string> tags;
  for (std::size_t start = 0; start < names.size() && names[start] != L'\0';) {
    const std::size_t end = names.find(L'\0', start);
    tags.push_back(win::narrow(std::wstring_view(names).substr(start, end - start)));
    start = end + 1;
  }
  return tags;
}

}  // namespace

std::filesystem::path homeDirectory() {
  if (auto home = knownFolder(FOLDERID_Profile)) return *home;
  if (auto home = folderVariable(L"USERPROFILE")) return *home;
  return "C:\\";
}

// The profile folder the system keeps for the account, as ProfileList records it.
std::optional<std::filesystem::path> homeDirectoryOf(const std::string& user) {
  std::wstring name;
  std::error_code error;
  if (!win::wide(user, name, error)) return std::nullopt;
  const auto sid = userSid(name);
  if (!sid) return std::nullopt;
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + *sid;
  DWORD size = 0;
  // A REG_EXPAND_SZ ("%SystemDrive%\Users\…") comes back expanded.
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath", RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring path(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath", RRF_RT_REG_SZ, nullptr, path.data(),
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  path.resize(path.find(L'\0'));
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
}

std::filesystem::path applicationSupportDirectory() {
  if (auto folder = knownFolder(FOLDERID_LocalAppData)) return *folder;
  if (auto folder = folderVariable(L"LOCALAPPDATA")) return *folder;
  return homeDirectory() / "AppData" / "Local";
}

// Windows keeps a program's logs with its other data of this machine.
std::filesystem::path stateDirectory() { return applicationSupportDirectory(); }

std::vector<std::string> preferredLanguages() {
  // The variables Linux reads win where someone set them (a shell of MSYS2 or Cygwin, a
  // script that asks for one language); the user's display languages otherwise.
  auto chosen = preferredLanguagesFrom(textVariable(L"LANGUAGE"), textVariable(L"LC_ALL"), textVariable(L"LC_MESSAGES"),
                                       textVariable(L"LANG"));
  if (!chosen.empty()) return chosen;
  return interfaceLanguages();
}

}  // namespace quill
