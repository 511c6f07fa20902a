#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// The current user's folders and languages. None throws but for memory; a variable that
// names a folder counts only when it holds an absolute path. Threads: any, but not
// while another thread sets the environment.

// The current user's home: $HOME, else the password database. Windows: the profile
// folder (FOLDERID_Profile), else %USERPROFILE%, else "C:\".
std::filesystem::path homeDirectory();

// The home of the named user, or nothing when there is no such user. Windows: the
// profile the system records for the account (its ProfileList entry); nothing for a
// name that is no user's (a group, say).
std::optional<std::filesystem::path> homeDirectoryOf(const std::string& user);

// The per-user application data folder: $XDG_DATA_HOME, else ~/.local/share. Windows:
// the local application data (FOLDERID_LocalAppData), else %LOCALAPPDATA%, else
// AppData\Local in the home; the install root is its "Quillmoor".
std::filesystem::path applicationSupportDirectory();

// The per-user state folder (logs, history): $XDG_STATE_HOME, else ~/.local/state.
// Windows: the same folder as applicationSupportDirectory, where Windows programs keep
// their logs beside their data: the log is %LOCALAPPDATA%\Quillmoor\launcher.log.
std::filesystem::path stateDirectory();

// The user's preferred languages as tags ("ru-RU"), most preferred first; empty
// when the environment names none. Windows: the variables below when they name a
// language (a shell of MSYS2 or Cygwin sets them, and a script may), else the user's
// display languages (GetUserPreferredUILanguages), whose tags have the same form.
std::vector<std::string> preferredLanguages();

// The same, from given values of LANGUAGE, LC_ALL, LC_MESSAGES and LANG (absent = unset).
std::vector<std::string> preferredLanguagesFrom(const std::optional<std::string>& language,
                                                const std::optional<std::string>& lcAll,
                                                const std::optional<std::string>& lcMessages,
                                                const std::optional<std::string>& lang);

}  // namespace quill
