/*
 * Answers with a constant family name and the machine field of uname, or "unknown" when that call
 * fails.
 */
#include "platform/system_name.h"

#include <sys/utsname.h>

namespace quill {

std::string operatingSystemName() { return "Linux"; }

std::string machineName() {
  utsname system{};
  return ::uname(&system) == 0 ? system.machine : "unknown";
}

}  // namespace quill
