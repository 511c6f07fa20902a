#pragma once

#include <optional>
#include <string>

#include "engine/player_choice.h"

namespace quill {

// What the player asks for on this run: the channel from `--channel`, else from
// QUILL_CHANNEL (an empty value counts as unset), "default" or a channel's name; and the
// build from `--build`, a build number or "latest". Throws SettingError naming the
// setting for a value it cannot take.
ChoiceRequest choiceFrom(const std::optional<std::string>& channelOption,
                         const std::optional<std::string>& channelVariable,
                         const std::optional<std::string>& buildOption);

}  // namespace quill
