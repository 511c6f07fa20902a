#pragma once

#include <string>

namespace quill {

// What "--help" prints: modes, options, environment variables and exit statuses.
std::string launcherHelp();

// What "--version" prints: the launcher's version and the game site it belongs to.
std::string launcherVersionText();

}  // namespace quill
