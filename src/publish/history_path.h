#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/store_channels.h"

namespace quill {

// Where a build's manifest is kept in a channel's history: "builds/<build>.json", or
// "channels/NAME/builds/<build>.json" for another channel than the default one.
inline std::filesystem::path historyPath(const std::filesystem::path& store, std::int64_t build,
                                         std::string_view channel = defaultChannel) {
  return store / channelHistoryEntry(channel, build);
}

}  // namespace quill
