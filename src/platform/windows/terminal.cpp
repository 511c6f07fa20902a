#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

namespace quill {

// A console is what a person watches; _isatty would also call the NUL device one.
bool isTerminal(std::FILE* stream) {
  const int fd = ::_fileno(stream);
  if (fd < 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace quill
