#include "formats/path_rules.h"

#include <array>

namespace quill {
namespace {

constexpr std::array<bool, 256> hexDigits = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("0123456789abcdefABCDEF")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool isSpecialComponent(std::string_view component) {
  return component.empty() || component == "." || component == "..";
}

}  // namespace

// One pass over the characters: manifests list up to hundreds of thousands of paths.
bool isNormalRelativePath(std::string_view path) {
  std::size_t componentStart = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\' || c == '\0') return false;
    if (c == '/') {
      if (isSpecialComponent(path.substr(componentStart, i - componentStart))) return false;
      componentStart = i + 1;
    }
  }
  return !isSpecialComponent(path.substr(componentStart));
}

bool isPlainName(std::string_view name) {
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos && name != "." && name != "..";
}

bool isDigestText(std::string_view text) {
  if (text.size() != 64) return false;
  bool all = true;
  for (const char c : text) all &= hexDigits[static_cast<unsigned char>(c)];
  return all;
}

}  // namespace quill
