#include "platform/running_bundle.h"

#include <windows.h>

namespace quill {

std::filesystem::path runningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A name cut short fills the whole buffer: the buffer grows until it holds all of it.
    if (length < path.size()) return std::filesystem::path(path.substr(0, length));
    path.resize(path.size() * 2);
  }
}

}  // namespace quill
