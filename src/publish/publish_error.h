#pragma once

#include <stdexcept>

namespace quill {

// A build that cannot be published as it stands (a link or device in it, an
// unreadable file, a name the launcher would refuse, nothing to start), or a store that
// cannot be worked on as asked. Nothing is published, pruned, re-signed or uploaded then.
class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quill
