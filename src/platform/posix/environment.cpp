/*
 * Sets a variable for this process, replacing any value it had.
 */
#include "platform/environment.h"

#include <stdlib.h>

namespace quill {

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace quill
