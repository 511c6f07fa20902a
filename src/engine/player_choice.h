#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quill {

// Which build a player asks a run to install, beyond following the store's default
// channel: another channel of the store, and a build of it to stay on. A run that installs
// what was asked records it beneath the root, and later runs keep to the record until the
// player asks for something else.

// "--build": a build of the channel by its number, the channel's newest again, or the
// build the last update replaced, from what it kept beneath the root (no server needed
// when all of it is there), which the root is then pinned to.
struct BuildRequest {
  enum class Kind { latest, number, previous };
  Kind kind = Kind::latest;
  std::int64_t number = 0;  // the build, for Kind::number
  bool operator==(const BuildRequest&) const = default;
};

// What this run's player asks for; nothing asked keeps to the record.
struct ChoiceRequest {
  std::optional<std::string> channel;  // "default", or a channel's name
  std::optional<BuildRequest> build;
  bool operator==(const ChoiceRequest&) const = default;
};

// The choice an install root keeps to: its channel and the build it is pinned to, if any.
struct ChoiceInEffect {
  std::string channel = "default";
  std::optional<std::int64_t> pinnedBuild;
  bool operator==(const ChoiceInEffect&) const = default;
};

}  // namespace quill
