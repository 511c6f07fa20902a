#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/phase.h"

namespace quill {

// What the engine tells its front end. Only the fields that change are present;
// an absent field changes nothing for any receiver, a present empty text clears a line.
struct UpdateEvent {
  std::optional<Phase> phase;
  std::optional<std::string> status;
  std::optional<std::string> detail;
  std::optional<double> progress;  // 0.0 to 1.0
  std::optional<std::string> versionLine;
  std::optional<std::string> log;  // one English diagnostic line; never combined with other fields
  // A download's progress in bytes, beside `progress`, for front ends that show a rate.
  std::optional<std::int64_t> bytesDone{};
  std::optional<std::int64_t> bytesTotal{};

  bool operator==(const UpdateEvent&) const = default;
};

}  // namespace quill
