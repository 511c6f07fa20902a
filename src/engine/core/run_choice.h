#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/player_choice.h"
#include "formats/records.h"
#include "formats/store_channels.h"

namespace quill {

// What one run installs, from what the root records of the player's choice and what the
// player asks for on this run (player_choice.h): the channel, and the build when it is
// pinned. A channel asked for anew drops a pin of the old channel unless a build is asked
// for too. Pure values; any thread.
struct RunChoice {
  std::string channel = "default";
  std::optional<std::int64_t> pinned;
  // The player asked on this run for another channel or build than the record's: then any
  // build the channel offers may be taken, a lower one too (ManifestTrust).
  bool asked = false;

  bool followsDefault() const { return channel == defaultChannel && !pinned; }
  // The record a run that installed it leaves beneath the root; the empty record for the
  // default channel's newest build.
  PlayerChoice record() const;
  ChoiceInEffect inEffect() const { return {channel, pinned}; }
  // "channel beta, pinned to build 12", "the default channel, its newest build": for the log.
  std::string described() const;
};

RunChoice runChoiceOf(const PlayerChoice& recorded, const ChoiceRequest& request);

// The choice a record stands for.
ChoiceInEffect choiceOf(const PlayerChoice& recorded);

}  // namespace quill
