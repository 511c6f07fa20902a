#include "platform/install_lock.h"

#include <charconv>
#include <system_error>

#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/install_lock_steps.h"
#include "platform/temporary_file.h"

// The order of the lock's steps, and the holder's number: the same on every system.
namespace quill {
namespace {

using namespace lock_steps;

// The process number the holder wrote, "<number>\n" and nothing else; nothing for any
// other content (an empty file from a launcher that wrote none, say).
std::optional<std::int64_t> recordedHolder(int fd) {
  char text[24];
  const auto status = statusOfOpen(fd);
  if (!status || !status->regular() || status->size < 2 || status->size >= std::ssize(text)) return std::nullopt;
  const auto got = static_cast<std::size_t>(status->size);
  try {
    readAt(fd, 0, {reinterpret_cast<std::uint8_t*>(text), got}, "the lock file");
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::int64_t number = 0;
  const char* end = text + got - 1;
  const auto [stop, error] = std::from_chars(text, end, number);
  if (*end != '\n' || error != std::errc() || stop != end || number <= 0) return std::nullopt;
  return number;
}

// The lock taken over under a new file that names this process, locked before it takes
// the name: the file held so far is never written to, and whoever opens the name from
// now on waits for the new one.
UniqueFd holdUnderOwnFile(int folder, const std::string& name, const std::string& shownAs) {
  TemporaryFile file(folder, name + ".", ".tmp", TemporaryFile::Naming::unnamedWherePossible);
  const std::string number = std::to_string(thisProcess()) + "\n";
  file.write({reinterpret_cast<const std::uint8_t*>(number.data()), number.size()});
  if (!tryLock(file.fd(), shownAs)) {
    throw std::system_error(std::make_error_code(std::errc::operation_would_block), "cannot lock " + shownAs);
  }
  // A second descriptor of the same open file, which keeps its lock once the first goes.
  UniqueFd held = duplicateFd(file.fd(), shownAs);
  // Only a note for those who wait: a power cut that loses it loses nothing.
  file.commit(folder, name, TemporaryFile::Durability::cache);
  return held;
}

}  // namespace

InstallLock::InstallLock(int folder, const std::string& name, const std::string& shownAs, const LockWait& wait) {
  bool told = false;
  while (!fd_) {
    UniqueFd fd = openLockFile(folder, name, shownAs);
    if (!tryLock(fd.get(), shownAs)) {
      if (!told && wait.waiting) wait.waiting(recordedHolder(fd.get()));
      told = true;
      waitForLock(fd.get(), wait, shownAs);
    }
    if (stillNamed(fd.get(), folder, name)) fd_ = std::move(fd);
  }
  try {
    fd_ = holdUnderOwnFile(folder, name, shownAs);
  } catch (const std::system_error&) {
    // A folder we may lock but not write to (a store only read, say): the lock holds
    // all the same, without our number.
  }
}

}  // namespace quill
