#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/records.h"

namespace quill {

// The channels of a store folder as the publisher keeps them (formats/store_channels.h
// is their layout): the default channel at the root, and one folder under "channels/"
// for each other channel. The folders are what counts; channels.json is written from them.
// Threads: any; the store's lock is the caller's.

// The store's channels: "default" first, then the folders of "channels/" in name order.
// Throws PublishError for an entry there that is no channel's (not a folder, or a name
// that no channel may have), since the objects its manifests name are unknown.
std::vector<std::string> channelsOf(const std::filesystem::path& store);

// The index of the channels besides the default one that have a current manifest.
ChannelIndex channelIndexOf(const std::filesystem::path& store);

// Keeps channels.json listing channelIndexOf(store), and its signature made with `key`;
// the signature goes first. Without a key an index that changes loses its signature
// (it would belong to another text) and one that does not is left alone. A store
// without channels gets no index; one left from earlier goes with its signature.
// Throws PublishError as channelsOf and writeTexts, std::system_error from the disk.
void keepChannelIndex(const std::filesystem::path& store, const std::optional<std::string>& key);

}  // namespace quill
