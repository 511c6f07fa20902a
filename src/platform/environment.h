#pragma once

#include <string>

namespace quill {

// Sets a variable of this process's environment, replacing its value, for what this
// process reads later and the programs it starts. False when the system refuses (a
// name with "=" in it, no memory); nothing changed then. Never throws. Not safe while
// other threads read the environment: call it before any thread starts.
//
// Windows: both the C runtime's copy (getenv) and the system's block (what programs
// started get, GetEnvironmentVariableW) are set, the name and value taken as UTF-8. The
// C runtime holds no empty variable: one set to "" is unset for getenv, while programs
// started get it empty.
bool setEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace quill
