/*
 * Splits at the last slash into views of the caller's text, which must outlive them.
 */
#include "platform/root_folder.h"

namespace quill {

std::pair<std::string_view, std::string_view> splitLast(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

}  // namespace quill
