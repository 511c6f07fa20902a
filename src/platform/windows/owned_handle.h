#pragma once

#include "platform/c_handle.h"

namespace quill {

// Closes a kernel object's handle (CloseHandle). Declared without <windows.h>, whose
// HANDLE is a void*, so that the Windows forms' own headers stay free of it.
void closeHandle(void* handle);

// Sole ownership of a handle, closed once. Empty for none: the callers turn the
// INVALID_HANDLE_VALUE that some calls give for a failure into nothing first.
using OwnedHandle = CHandle<void, closeHandle>;

}  // namespace quill
