/*
 * Closes the descriptor held before taking over another; a negative one means none.
 */
#include "platform/unique_fd.h"

#include <io.h>

namespace quill {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

}  // namespace quill
