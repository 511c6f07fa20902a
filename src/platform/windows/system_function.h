#pragma once

namespace quill {

// A function that a system DLL already loaded in every process (ntdll.dll, kernel32.dll,
// kernelbase.dll) exports by this name, or nothing where this Windows version lacks it.
// The caller casts it to the function's type. Never throws. Threads: any.
void* systemFunction(const wchar_t* module, const char* name);

}  // namespace quill
