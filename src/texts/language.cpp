/*
 * Turns the command-line value or the preferred languages into one Language; a preference matches
 * by prefix, so "ru-RU" is Russian there but English as an option.
 */
#include "texts/language.h"

namespace quill {

Language languageOf(const std::optional<std::string>& langOption, const std::vector<std::string>& preferredLanguages) {
  if (langOption) return *langOption == "ru" ? Language::russian : Language::english;
  const std::string first = preferredLanguages.empty() ? "en" : preferredLanguages.front();
  return first.starts_with("ru") ? Language::russian : Language::english;
}

}  // namespace quill
