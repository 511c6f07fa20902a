/*
 * Turns locale variables into language tags, in order of preference. A LANGUAGE list that yields
 * at least one tag wins outright. Otherwise the first usable value of LC_ALL, LC_MESSAGES and LANG
 * gives a single tag, and with none the result is empty.
 */
#include "platform/user_directories.h"

#include <algorithm>

namespace quill {
namespace {

// "ru_RU.UTF-8@euro" -> "ru-RU"; "C" and "POSIX" name no language.
std::optional<std::string> localeToTag(std::string locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  for (char& c : locale) {
    if (c == '_') c = '-';
  }
  return locale;
}

}  // namespace

std::vector<std::string> preferredLanguagesFrom(const std::optional<std::string>& language,
                                                const std::optional<std::string>& lcAll,
                                                const std::optional<std::string>& lcMessages,
                                                const std::optional<std::string>& lang) {
  std::vector<std::string> tags;
  if (language) {
    std::size_t start = 0;
    // For "de:fr" (size 5) start goes 0, 3, 6 and the loop ends. An empty piece, as after a
    // trailing colon, is dropped by localeToTag.
    while (start <= language->size()) {
      const std::size_t end = std::min(language->find(':', start), language->size());
      if (auto tag = localeToTag(language->substr(start, end - start))) tags.push_back(*tag);
      start = end + 1;
    }
    if (!tags.empty()) return tags;
  }
  for (const auto* value : {&lcAll, &lcMessages, &lang}) {
    if (!*value) continue;
    if (auto tag = localeToTag(**value)) return {*tag};
  }
  return tags;
}

}  // namespace quill
