#include "platform/utf8_path.h"

#include <iterator>

namespace quill {

// A char8_t source is UTF-8 by the standard's own rule: libstdc++ copies it unchanged on
// POSIX and converts it to UTF-16 on Windows.
std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string relativeUtf8(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto part = path.begin();
  for (auto skipped = base.begin(); skipped != base.end() && part != path.end(); ++skipped) ++part;
  std::string name;
  for (; part != path.end(); ++part) {
    if (!name.empty()) name += '/';
    name += utf8Of(*part);
  }
  return name;
}

}  // namespace quill
