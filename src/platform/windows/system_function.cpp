/*
 * Looks the export up in a module already loaded, taking no reference, so nothing needs freeing.
 */
#include "platform/windows/system_function.h"

#include <windows.h>

namespace quill {

void* systemFunction(const wchar_t* module, const char* name) {
  const HMODULE loaded = ::GetModuleHandleW(module);
  if (loaded == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(loaded, name));
}

}  // namespace quill
