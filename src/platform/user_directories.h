#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// The current user's home: $HOME, else the password database.
std::filesystem::path homeDirectory();

// The home of the named user, or nothing when there is no such user.
std::optional<std::filesystem::path> homeDirectoryOf(const std::string& user);

// The per-user application data folder: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path applicationSupportDirectory();

// The per-user state folder (logs, history): $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path stateDirectory();

// The user's preferred languages as tags ("ru-RU"), most preferred first; empty
// when the environment names none.
std::vector<std::string> preferredLanguages();

// The same, from given values of LANGUAGE, LC_ALL, LC_MESSAGES and LANG (absent = unset).
std::vector<std::string> preferredLanguagesFrom(const std::optional<std::string>& language,
                                                const std::optional<std::string>& lcAll,
                                                const std::optional<std::string>& lcMessages,
                                                const std::optional<std::string>& lang);

}  // namespace quill
