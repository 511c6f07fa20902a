#include "formats/windows_names.h"

#include <algorithm>

#include "formats/format_error.h"

namespace quill {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameLetters(std::string_view text, std::string_view capitals) {
  if (text.size() != capitals.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != capitals[i]) return false;
  }
  return true;
}

// A digit of a COM or LPT name: 0 to 9, or ¹, ² and ³ in UTF-8.
bool deviceDigit(std::string_view text) {
  if (text.size() == 1) return text[0] >= '0' && text[0] <= '9';
  return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

// Windows takes the part of a name before its first dot, spaces at its end dropped.
bool isDeviceName(std::string_view base) {
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (sameLetters(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  return (sameLetters(stem, "COM") || sameLetters(stem, "LPT")) && deviceDigit(base.substr(3));
}

std::optional<std::string> nameFault(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (isDeviceName(base)) return "names the Windows device " + shown(base);
  const std::size_t reserved = name.find_first_of("<>\"|?*:");
  if (reserved != std::string_view::npos) {
    const std::string character = shown(name.substr(reserved, 1));
    if (name[reserved] == ':') return "holds " + character + ", which names an alternate data stream on Windows";
    return "holds " + character + ", which Windows does not allow in a name";
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return std::string("has a name ending in a dot or a space, which Windows drops");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> windowsNameFault(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (auto fault = nameFault(path.substr(start, end - start))) return fault;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace quill
