#pragma once

#include <map>
#include <string>
#include <vector>

namespace quill {

// What "--help" prints: modes, options, environment variables and exit statuses.
std::string launcherHelp();

// The values an option takes that the shell's completion offers after it: for "--state"
// the window presets the renderer draws (window/render.cpp; "ready" first), for "--lang"
// the languages the texts are in.
std::map<std::string, std::vector<std::string>> launcherOptionValues();

// What "--version" prints: the launcher's version and the game site it belongs to.
std::string launcherVersionText();

}  // namespace quill
