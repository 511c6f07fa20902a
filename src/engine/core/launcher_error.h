#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/disk_errors.h"

namespace quill {

// The engine's own error. The two a player may read in their own words (a damaged
// download, a rebuilt file that does not match) carry the run's language, in the log as
// on the screen; the others are English.
class LauncherError : public std::runtime_error {
 public:
  enum class Kind {
    other,
    rebuiltMismatch,  // a rebuilt file does not match its digest
    missingChoice,    // the store has no such channel, or no such build of it
  };

  explicit LauncherError(const std::string& message, Kind kind = Kind::other)
      : std::runtime_error(message), kind_(kind) {}
  std::string message() const { return what(); }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The disk lacks room for what a run must write (found before the download, or when a
// write failed for want of space): how much the run needs and how much is free.
class NoSpaceError : public std::system_error {
 public:
  NoSpaceError(std::int64_t needed, std::int64_t free, const std::string& message)
      : std::system_error(diskFullCode(), message), needed_(needed), free_(free) {}
  std::int64_t needed() const { return needed_; }
  std::int64_t free() const { return free_; }

 private:
  std::int64_t needed_;
  std::int64_t free_;
};

// Whether an error says the disk (or the player's quota) is full: no retry helps then.
inline bool isNoSpace(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  return system != nullptr && isDiskFull(system->code());
}

// Whether an error says the disk refuses to be written where the run must write (a
// read-only file system, no permission): no retry or other server helps either.
inline bool isWriteRefused(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  return system != nullptr && isWriteRefusal(system->code());
}

// Whether an error says a file the run must replace or remove is held open by another
// program (on Windows; the game, mostly): closing it and trying again helps.
inline bool isInUse(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  return system != nullptr && isFileInUse(system->code());
}

// Errors of the local disk that end a run at once: it fails, whatever the network does.
inline bool isDiskRefusal(const std::exception& error) {
  return isNoSpace(error) || isWriteRefused(error) || isInUse(error);
}

}  // namespace quill
