/*
 * Forwards to CloseHandle and drops its result: a failed close goes unreported.
 */
#include "platform/windows/owned_handle.h"

#include <windows.h>

namespace quill {

void closeHandle(void* handle) { ::CloseHandle(handle); }

}  // namespace quill
