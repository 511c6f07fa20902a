/*
 * Closes the descriptor held, if there is one, before taking over the new one.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace quill {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace quill
