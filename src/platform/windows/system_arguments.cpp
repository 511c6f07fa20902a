#include "platform/system_arguments.h"

// <windows.h> before the headers that build on it.
#include <windows.h>

#include <shellapi.h>

#include "platform/c_handle.h"
#include "platform/windows/handles.h"

namespace quill {

// The command line as the system keeps it, split by the C runtime's rules and turned
// from UTF-16 into UTF-8: main's argv would be in the ANSI code page, which cannot
// hold every name.
std::vector<std::string> systemArguments() {
  int count = 0;
  const CHandle<LPWSTR, ::LocalFree> split(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  if (!split) return args;
  for (int i = 0; i < count; ++i) args.push_back(win::narrow(split.get()[i]));
  return args;
}

}  // namespace quill
