#include "platform/environment.h"

#include <stdlib.h>
#include <windows.h>

#include "platform/windows/handles.h"

namespace quill {

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos) return false;
  std::wstring wideName;
  std::wstring wideValue;
  std::error_code error;
  if (!win::wide(name, wideName, error) || !win::wide(value, wideValue, error)) return false;
  // The C runtime's copy (getenv's) first: it passes the change on to the system's block,
  // but drops a variable set empty, which the system's block then holds empty again.
  if (::_wputenv_s(wideName.c_str(), wideValue.c_str()) != 0) return false;
  return ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != 0;
}

}  // namespace quill
