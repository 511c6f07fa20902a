#pragma once

#include <stdexcept>

namespace quill {

// Work that ended because it was asked to stop (its stop token, or its group's) before
// it was done.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("cancelled") {}
};

}  // namespace quill
