#pragma once

#include <filesystem>
#include <system_error>

#include "platform/path_files.h"
#include "platform/unique_fd.h"

namespace quill::testing {

// A file (or folder) opened for reading, for the parts that take an open file.
inline UniqueFd openForReading(const std::filesystem::path& path) {
  std::error_code error;
  UniqueFd file = quill::openForReading(path, error);
  if (!file) throw std::system_error(error, "cannot open " + path.string());
  return file;
}

}  // namespace quill::testing
