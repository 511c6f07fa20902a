#pragma once

#include <stdexcept>

namespace quill {

// A command line the publishing tool cannot act on; the message says why, in one line.
// The tool prints it with a pointer to --help and exits 2, having done nothing.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quill
