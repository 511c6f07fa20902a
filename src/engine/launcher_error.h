#pragma once

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quill {

// The engine's own error. Its message is English, for the log; the errors a player may
// be shown in their own words also carry what they are about, so that the words can be
// chosen where the player's language is known.
class LauncherError : public std::runtime_error {
 public:
  enum class Kind {
    other,
    arrivedDamaged,   // a downloaded object does not match its digest or size
    rebuiltMismatch,  // a rebuilt file does not match its digest; `subject` is its path
  };

  explicit LauncherError(const std::string& message, Kind kind = Kind::other, std::string subject = {})
      : std::runtime_error(message), kind_(kind), subject_(std::move(subject)) {}
  std::string message() const { return what(); }
  Kind kind() const { return kind_; }
  const std::string& subject() const { return subject_; }

 private:
  Kind kind_;
  std::string subject_;
};

// The disk lacks room for what a run must write (found before the download, or when a
// write failed for want of space): how much the run needs and how much is free.
class NoSpaceError : public std::system_error {
 public:
  NoSpaceError(std::int64_t needed, std::int64_t free, const std::string& message)
      : std::system_error(ENOSPC, std::generic_category(), message), needed_(needed), free_(free) {}
  std::int64_t needed() const { return needed_; }
  std::int64_t free() const { return free_; }

 private:
  std::int64_t needed_;
  std::int64_t free_;
};

// Whether an error says the disk (or the player's quota) is full: no retry helps then.
inline bool isNoSpace(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  return system != nullptr && system->code().category() == std::generic_category() &&
         (system->code().value() == ENOSPC || system->code().value() == EDQUOT);
}

}  // namespace quill
