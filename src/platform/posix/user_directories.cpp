#include "platform/user_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quill {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// "ru_RU.UTF-8@euro" -> "ru-RU"; "C" and "POSIX" name no language.
std::optional<std::string> localeToTag(std::string locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  for (char& c : locale) {
    if (c == '_') c = '-';
  }
  return locale;
}

std::optional<std::filesystem::path> passwordHome(const passwd* entry) {
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(entry->pw_dir);
}

std::optional<std::filesystem::path> lookUpHome(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
  return passwordHome(found);
}

// An XDG base folder: the variable when it holds an absolute path (the rules ignore a
// relative one), else the given folder under the home.
std::filesystem::path xdgDirectory(const char* variable, const char* underHome) {
  if (auto value = environment(variable); value && std::filesystem::path(*value).is_absolute()) return *value;
  return homeDirectory() / underHome;
}

}  // namespace

std::filesystem::path homeDirectory() {
  if (auto home = environment("HOME"); home && !home->empty()) return *home;
  if (auto home = lookUpHome(getuid())) return *home;
  return "/";
}

std::optional<std::filesystem::path> homeDirectoryOf(const std::string& user) {
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
  return passwordHome(found);
}

std::filesystem::path applicationSupportDirectory() { return xdgDirectory("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path stateDirectory() { return xdgDirectory("XDG_STATE_HOME", ".local/state"); }

std::vector<std::string> preferredLanguages() {
  return preferredLanguagesFrom(environment("LANGUAGE"), environment("LC_ALL"), environment("LC_MESSAGES"),
                                environment("LANG"));
}

std::vector<std::string> preferredLanguagesFrom(const std::optional<std::string>& language,
                                                const std::optional<std::string>& lcAll,
                                                const std::optional<std::string>& lcMessages,
                                                const std::optional<std::string>& lang) {
  std::vector<std::string> tags;
  if (language) {
    std::size_t start = 0;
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
