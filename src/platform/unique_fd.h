#pragma once

#include <utility>

namespace quill {

// Owns one open file or folder, by the number the platform knows it by, and closes it
// once. The number is only handed back to the platform's calls that take an open file
// or folder; nothing else is done with it. Errors of close are ignored: by the time a
// file is dropped, whatever mattered has already been read or synced.
//
// On Windows the number is a descriptor of the C runtime that owns a handle
// (_open_osfhandle; _get_osfhandle gives it back), a folder's too (opened with
// FILE_FLAG_BACKUP_SEMANTICS); no handle is inherited by a child process.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes what it holds (if anything) and holds `fd` instead.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace quill
