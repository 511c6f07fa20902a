#pragma once

#include <stdexcept>
#include <string>

namespace quill {

// What was wrong with an object of the store's extension (a compressed copy or a pack)
// that was to carry pieces: never the run's failure, only the reason its pieces come as
// plain objects instead. `kind` tells faults apart for logging each kind once.
class CarrierFault : public std::runtime_error {
 public:
  CarrierFault(std::string kind, const std::string& what) : std::runtime_error(what), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

}  // namespace quill
