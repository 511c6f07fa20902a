#include "platform/temporary_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_io.h"
#include "platform/root_folder.h"

namespace quill {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string randomPart() {
  std::uint8_t bytes[9];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("no random bytes for a file name");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char letters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  std::string text;
  for (std::size_t i = 0; i < sizeof bytes; i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) text += letters[(group >> k) & 63];
  }
  return text;
}

// An unnamed file is named through its entry in /proc; without /proc it could never be.
bool canLinkUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

}  // namespace

TemporaryFile::TemporaryFile(int folder, const std::string& prefix, const std::string& suffix, Naming naming)
    : folder_(::fcntl(folder, F_DUPFD_CLOEXEC, 0)) {
  if (!folder_) fail("cannot use the folder for " + prefix + suffix);
  if (naming == Naming::unnamedWherePossible && canLinkUnnamed()) {
    fd_.reset(::openat(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_) {
      name_ = prefix + suffix;  // for messages only
      unnamed_ = true;
      return;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_ = prefix + randomPart() + suffix;
    fd_.reset(::openat(folder_.get(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_) return;
    if (errno != EEXIST) break;
  }
  fail("cannot create " + name_);
}

TemporaryFile::~TemporaryFile() {
  if (!committed_ && !unnamed_) ::unlinkat(folder_.get(), name_.c_str(), 0);
}

void TemporaryFile::write(std::span<const std::uint8_t> bytes) {
  writeAll(fd_.get(), bytes, name_);
  size_ += static_cast<std::int64_t>(bytes.size());
  constexpr std::int64_t step = 8 << 20;
  if (writeBackEarly_ && size_ - writtenBack_ >= step) {
    // Only a hint: the data is made durable by the fsync at commit, whatever happens here.
    startWriteBack(fd_.get(), writtenBack_, size_ - writtenBack_);
    writtenBack_ = size_;
  }
}

void TemporaryFile::commit(int into, const std::string& name, Durability durability) {
  if (::fchmod(fd_.get(), mode_) != 0) fail("cannot set permissions of " + name_);
  // On disk before it takes its final name, so the name never holds a short file.
  if (durability == Durability::durable && ::fsync(fd_.get()) != 0) fail("cannot flush " + name_);
  // A cache file that is to be kept is on its way to the disk while the run goes on,
  // so that the sync that makes it durable later finds little left to do.
  if (durability == Durability::cache && writeBackEarly_ && size_ > writtenBack_) {
    startWriteBack(fd_.get(), writtenBack_, 0);
  }
  if (unnamed_) {
    link(into, name);
  } else {
    renameReplacing(folder_.get(), name_, into, name);
  }
  committed_ = true;
}

void TemporaryFile::alsoName(int into, const std::string& name) { link(into, name); }

void TemporaryFile::link(int into, const std::string& name) {
  // An unnamed file is reached through its entry in /proc, a named one by its name.
  const std::string self = unnamed_ ? "/proc/self/fd/" + std::to_string(fd_.get()) : name_;
  const int from = unnamed_ ? AT_FDCWD : folder_.get();
  const int flags = unnamed_ ? AT_SYMLINK_FOLLOW : 0;
  if (::linkat(from, self.c_str(), into, name.c_str(), flags) == 0) return;
  if (errno != EEXIST) fail("cannot name " + name);
  // Something stands there: named beside it first, then moved over it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string beside = name + "." + randomPart() + ".tmp";
    if (::linkat(from, self.c_str(), into, beside.c_str(), flags) == 0) {
      try {
        renameReplacing(into, beside, into, name);
      } catch (...) {
        ::unlinkat(into, beside.c_str(), 0);
        throw;
      }
      return;
    }
    if (errno != EEXIST) break;
  }
  fail("cannot name " + name);
}

}  // namespace quill
