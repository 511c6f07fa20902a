#pragma once

#include <cstdlib>
#include <string>

namespace quill::testing {

// Sets or removes a variable of this process's environment, as the tests change it
// between cases (before any thread of the case starts).
inline void setVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unsetVariable(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");  // an empty value removes it there
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace quill::testing
