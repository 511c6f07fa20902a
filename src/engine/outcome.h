#pragma once

#include <cstdint>

namespace quill {

// How an update run ended.
struct Outcome {
  enum class Kind { relaunched, ready, offline, failed };

  Kind kind = Kind::failed;
  std::int32_t status = 0;  // only for relaunched: the new launcher's exit status

  static Outcome relaunched(std::int32_t status) { return {Kind::relaunched, status}; }
  static Outcome ready() { return {Kind::ready, 0}; }
  static Outcome offline() { return {Kind::offline, 0}; }
  static Outcome failed() { return {Kind::failed, 0}; }

  bool operator==(const Outcome&) const = default;
};

}  // namespace quill
