#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

namespace quill {

void setUpStandardStreams() {
  // A stream without a descriptor (a program with no console and nothing redirected) has
  // nothing to set.
  for (std::FILE* stream : {stdout, stderr}) {
    if (const int fd = ::_fileno(stream); fd >= 0) ::_setmode(fd, _O_BINARY);
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

}  // namespace quill
