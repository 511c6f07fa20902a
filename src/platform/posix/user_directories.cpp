/*
 * Finds the user's folders and languages from environment variables, with the password database
 * behind HOME. The data and state folders share one rule that falls back to a folder under the
 * home, so a changed HOME moves them too unless their own variable decides. Languages are just
 * gathered here; preferredLanguagesFrom ranks them.
 */
#include "platform/user_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quill {
namespace {

// Keeps unset (nullopt) apart from set but empty, so each caller decides what empty means.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The lookups return 0 with a null entry when no such user exists, so success alone does not
// promise one.
std::optional<std::filesystem::path> passwordHome(const passwd* entry) {
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(entry->pw_dir);
}

std::optional<std::filesystem::path> lookUpHome(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  // Holds the strings that entry points to, so it must live until passwordHome has copied pw_dir.
  std::string buffer(16384, '\0');
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
  return passwordHome(found);
}

// An XDG base folder: the variable when it holds an absolute path (the rules ignore a
// relative one), else the given folder under the home.
std::filesystem::path xdgDirectory(const char* variable, const char* underHome) {
  // An empty value is not absolute, so it falls back as well: with HOME=/home/a the data folder is
  // then /home/a/.local/share.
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

}  // namespace quill
