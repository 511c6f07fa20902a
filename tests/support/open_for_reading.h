#pragma once

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"

namespace quill::testing {

// A file (or folder) opened for reading, for the parts that take an open file.
inline UniqueFd openForReading(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  return file;
}

}  // namespace quill::testing
