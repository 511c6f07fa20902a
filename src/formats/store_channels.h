#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// The channels of a published store, the same in the publisher's folder and on the
// server. The default channel is the store as launchers that know no channels read it:
// "manifest.json", its signature and "builds/<n>.json" at the root. Channel NAME keeps the
// same layout under "channels/NAME/"; every channel's objects lie in the one "files/".
// "channels.json" lists the channels besides the default one (signed as manifests are,
// in "channels.json.sig"). A channel's manifest names its channel under "channel"; the
// default channel's manifest carries no such key.
inline constexpr std::string_view defaultChannel = "default";
inline constexpr std::string_view storeChannelFolders = "channels";
inline constexpr std::string_view storeChannelIndex = "channels.json";
inline constexpr std::size_t longestChannelName = 32;

// Whether `name` can name a channel: 1 to 32 lower-case letters, digits and "-", the
// first a letter or a digit (a name that starts with "-" reads as an option). "default"
// is one: the root's.
bool isChannelName(std::string_view name);
// Why `name` cannot name a channel, to follow the name in a message; nothing when it can.
std::optional<std::string> channelNameFault(std::string_view name);

// Where a channel's files lie in the store, relative to it: "" for the default channel,
// else "channels/NAME/".
std::string channelFolder(std::string_view channel);
// Its current manifest, "[channels/NAME/]manifest.json".
std::string channelManifest(std::string_view channel);
// A build of its history, "[channels/NAME/]builds/<build>.json".
std::string channelHistoryEntry(std::string_view channel, std::int64_t build);
// The signature of a manifest, a history entry or the index: its name and ".sig".
std::string signatureOf(std::string_view name);

// How a channel is named to a person: "the default channel", "channel beta".
std::string channelShown(std::string_view channel);

}  // namespace quill
