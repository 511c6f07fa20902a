#pragma once

#include <string>

namespace quill {

// Sets a variable of this process's environment, replacing its value, for what this
// process reads later and the programs it starts. False when the system refuses (a
// name with "=" in it, no memory); nothing changed then. Never throws. Not safe while
// other threads read the environment: call it before any thread starts.
bool setEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace quill
