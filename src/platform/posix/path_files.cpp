/*
 * Opens, creates, checks and removes files by path. openForReading and createNewFile report
 * failure through error, while openFolder and removeFile throw.
 */
#include "platform/path_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quill {
namespace {

// The descriptor, or an empty one with `error` set from errno.
UniqueFd opened(int fd, std::error_code& error) {
  // errno must still be the one from the open call, so nothing may run between that call and this.
  if (fd < 0) {
    error.assign(errno, std::generic_category());
  } else {
    error.clear();
  }
  return UniqueFd(fd);
}

}  // namespace

UniqueFd openFolder(const std::filesystem::path& folder) {
  UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) throw std::system_error(errno, std::generic_category(), "cannot open " + folder.string());
  return opened;
}

UniqueFd openForReading(const std::filesystem::path& path, std::error_code& error, Waiting waiting) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (waiting == Waiting::never ? O_NONBLOCK : 0);
  return opened(::open(path.c_str(), flags), error);
}

UniqueFd createNewFile(const std::filesystem::path& path, unsigned permissions, std::error_code& error) {
  // O_EXCL makes a name that exists, even as a dangling link, fail with EEXIST. The umask may take
  // away some of the permissions.
  return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(permissions)),
                error);
}

bool isReadable(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK) == 0; }

void removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot remove " + path.string());
}

}  // namespace quill
