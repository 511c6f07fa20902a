/*
 * Decides which names can stand for a channel and builds the store-relative names of a channel's
 * files. The builders put channelFolder's result in front and do not check the name themselves, so
 * a name from outside goes through isChannelName or channelNameFault first.
 */
#include "formats/store_channels.h"

#include <algorithm>

#include "formats/store_layout.h"

namespace quill {
namespace {

bool isNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

bool isChannelName(std::string_view name) { return !channelNameFault(name); }

std::optional<std::string> channelNameFault(std::string_view name) {
  // Emptiness is settled first because front() below needs a character.
  if (name.empty()) return "is empty";
  if (name.size() > longestChannelName) return "is longer than " + std::to_string(longestChannelName) + " characters";
  if (!std::all_of(name.begin(), name.end(), isNameCharacter)) {
    return "may hold only lower-case letters, digits and \"-\"";
  }
  if (name.front() == '-') return "must start with a letter or a digit";
  return std::nullopt;
}

std::string channelFolder(std::string_view channel) {
  // An empty folder lets callers prepend it without a special case: build 12 is "builds/12.json"
  // for the default channel, "channels/beta/builds/12.json" for beta.
  if (channel == defaultChannel) return {};
  return std::string(storeChannelFolders) + "/" + std::string(channel) + "/";
}

std::string channelManifest(std::string_view channel) { return channelFolder(channel) + std::string(storeManifest); }

std::string channelHistoryEntry(std::string_view channel, std::int64_t build) {
  return channelFolder(channel) + std::string(storeBuilds) + "/" + std::to_string(build) + ".json";
}

std::string signatureOf(std::string_view name) { return std::string(name) + ".sig"; }

std::string channelShown(std::string_view channel) {
  if (channel == defaultChannel) return "the default channel";
  return "channel " + std::string(channel);
}

}  // namespace quill
