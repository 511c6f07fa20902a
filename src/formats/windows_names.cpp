#include "formats/windows_names.h"

#include <algorithm>
#include <array>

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

// The characters Windows does not allow in a name, ":" among them: one look-up a byte,
// since a manifest's paths are many.
constexpr std::array<bool, 256> reservedCharacters = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("<>\"|?*:")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

std::optional<std::string> nameFault(std::string_view name) {
  std::size_t dot = name.size();
  std::size_t reserved = name.size();
  for (std::size_t i = 0; i < name.size() && reserved == name.size(); ++i) {
    if (name[i] == '.' && dot == name.size()) dot = i;
    if (reservedCharacters[static_cast<unsigned char>(name[i])]) reserved = i;
  }
  std::string_view base = name.substr(0, dot);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base.size() >= 3 && base.size() <= 5 && isDeviceName(base)) return "names the Windows device " + shown(base);
  if (reserved < name.size()) {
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
