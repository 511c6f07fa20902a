/*
 * Reads the link /proc/self/exe, turning a failed read into an empty path instead of an exception.
 */
#include "platform/running_bundle.h"

namespace quill {

std::filesystem::path runningExecutable() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable;
}

}  // namespace quill
