/*
 * Keeps one copy of the list, filled on the first call; initialization of the static is
 * thread-safe.
 */
#include "platform/process_arguments.h"

#include "platform/system_arguments.h"

namespace quill {

const std::vector<std::string>& processArguments() {
  static const std::vector<std::string> args = systemArguments();
  return args;
}

}  // namespace quill
