/*
 * Sorts error codes into full disk, refused write and file in use. The category is looked at
 * before the number, since one number means different things in each: 5 is ERROR_ACCESS_DENIED
 * among the system's codes but EIO among errno's.
 */
#include "platform/disk_errors.h"

#include <cerrno>

#include "platform/windows/handles.h"
#include "platform/windows/replace.h"

namespace quill {
namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers do not name.
constexpr int quotaExceeded = 1295;

bool isSystem(const std::error_code& code) { return code.category() == std::system_category(); }
bool isGeneric(const std::error_code& code) { return code.category() == std::generic_category(); }

}  // namespace

// A code of neither category is no match, whatever its number.
bool isDiskFull(const std::error_code& code) {
  const int value = code.value();
  if (isSystem(code)) return value == ERROR_DISK_FULL || value == ERROR_HANDLE_DISK_FULL || value == quotaExceeded;
  return isGeneric(code) && value == ENOSPC;
}

bool isWriteRefusal(const std::error_code& code) {
  const int value = code.value();
  if (isSystem(code)) return value == ERROR_ACCESS_DENIED || value == ERROR_WRITE_PROTECT;
  return isGeneric(code) && (value == EROFS || value == EACCES || value == EPERM);
}

bool isFileInUse(const std::error_code& code) { return win::inUse(code); }

std::error_code diskFullCode() { return win::errorOf(ERROR_DISK_FULL); }

}  // namespace quill
