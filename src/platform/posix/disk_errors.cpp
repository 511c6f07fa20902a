/*
 * Sorts error codes by errno value; a code from another category than the generic one matches
 * nothing.
 */
#include "platform/disk_errors.h"

#include <cerrno>

namespace quill {

// A used-up quota (EDQUOT) counts as full, like the disk itself.
bool isDiskFull(const std::error_code& code) {
  return code.category() == std::generic_category() && (code.value() == ENOSPC || code.value() == EDQUOT);
}

bool isWriteRefusal(const std::error_code& code) {
  if (code.category() != std::generic_category()) return false;
  const int value = code.value();
  return value == EROFS || value == EACCES || value == EPERM;
}

bool isFileInUse(const std::error_code&) { return false; }

std::error_code diskFullCode() { return {ENOSPC, std::generic_category()}; }

}  // namespace quill
