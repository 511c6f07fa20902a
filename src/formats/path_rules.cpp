/*
 * Judges path and name text by its characters alone, without touching the disk; digest text is
 * left to the digest parser.
 */
#include "formats/path_rules.h"

#include "crypto/digest.h"

namespace quill {
namespace {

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
  // The last component has no '/' after it, so it is judged here. This also refuses an empty path,
  // and "a/", where componentStart equals the size and the rest is empty.
  return !isSpecialComponent(path.substr(componentStart));
}

bool isPlainName(std::string_view name) {
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos && name != "." && name != "..";
}

bool isDigestText(std::string_view text) { return Digest::parse(text).has_value(); }

}  // namespace quill
