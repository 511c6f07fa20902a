/*
 * Writes a file under a random name, then moves it to its final one. Writes go to the open
 * descriptor and count their bytes; commit sets permissions, flushes and renames, and marks the
 * file committed last. Until then the destructor removes it, so a failure on the way leaves the
 * destination as it was.
 */
#include "platform/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_io.h"

namespace quill {

TemporaryFile::TemporaryFile(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix) {
  // mkostemps overwrites the six X's in place, so the string must be mutable; the suffix length
  // tells it where they end.
  std::string name = (folder / (prefix + "XXXXXX" + suffix)).string();
  // mkostemps opens with O_CREAT | O_EXCL and mode 0600.
  fd_.reset(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd_) throw std::system_error(errno, std::generic_category(), "cannot create a file in " + folder.string());
  path_ = name;
}

TemporaryFile::~TemporaryFile() {
  if (!committed_) ::unlink(path_.c_str());
}

void TemporaryFile::write(std::span<const std::uint8_t> bytes) {
  writeAll(fd_.get(), bytes, path_);
  size_ += static_cast<std::int64_t>(bytes.size());
}

void TemporaryFile::commit(const std::filesystem::path& destination) {
  if (::fchmod(fd_.get(), 0644) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot set permissions of " + path_.string());
  }
  // On disk before it takes its final name: staged files are trusted by size later.
  if (::fsync(fd_.get()) != 0) throw std::system_error(errno, std::generic_category(), "cannot flush " + path_.string());
  // Replaces an existing destination atomically, but fails across file systems, so both paths must
  // lie on one.
  if (::rename(path_.c_str(), destination.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot rename " + path_.string());
  }
  committed_ = true;
}

}  // namespace quill
