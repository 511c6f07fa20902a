/*
 * Finds a store's channels from its folders and keeps the channel index in step with them.
 * channelsOf lists and checks the folders, channelIndexOf keeps those with a current manifest, and
 * keepChannelIndex writes the result or removes an index that would be empty. Nothing is cached,
 * so each call reads the disk again.
 */
#include "publish/channel_folders.h"

#include <algorithm>
#include <system_error>

#include "formats/encode.h"
#include "formats/store_channels.h"
#include "formats/store_layout.h"
#include "platform/file_io.h"
#include "publish/publish_error.h"
#include "publish/store_files.h"

namespace quill {

namespace fs = std::filesystem;

std::vector<std::string> channelsOf(const fs::path& store) {
  std::vector<std::string> channels;
  const fs::path folders = store / storeChannelFolders;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folders, error)) {
    const std::string name = entry.path().filename().string();
    if (const auto fault = channelNameFault(name); fault || name == defaultChannel) {
      throw PublishError((folders / name).string() + " is not a channel: its name " +
                         fault.value_or("is the default channel's, which lies at the store's root"));
    }
    // is_directory follows links, so a link to a folder needs the second test to be refused.
    if (!entry.is_directory() || entry.is_symlink()) {
      throw PublishError((folders / name).string() + " is not a channel: not a folder");
    }
    channels.push_back(name);
  }
  // A store without the channels folder is no error: it has the default channel alone.
  if (error && error != std::errc::no_such_file_or_directory) {
    throw PublishError("cannot read " + folders.string() + ": " + error.message());
  }
  std::sort(channels.begin(), channels.end());
  // Inserted after the sort to stay first: folders "beta" and "alpha" give default, alpha, beta.
  channels.insert(channels.begin(), std::string(defaultChannel));
  return channels;
}

ChannelIndex channelIndexOf(const fs::path& store) {
  ChannelIndex index;
  for (const std::string& channel : channelsOf(store)) {
    if (channel != defaultChannel && fs::is_regular_file(store / channelManifest(channel))) {
      index.channels.push_back(channel);
    }
  }
  return index;
}

void keepChannelIndex(const fs::path& store, const std::optional<std::string>& key) {
  const ChannelIndex index = channelIndexOf(store);
  const fs::path path = store / storeChannelIndex;
  if (index.channels.empty()) {
    // The signature goes first, so an interruption leaves an unsigned index and not a signature
    // without its text. Removing a file that does not exist is no error.
    fs::remove(signatureFileOf(path));
    fs::remove(path);
    return;
  }
  const std::string text = encodeChannelIndex(index);
  // With a key the index is written even when its text is the same, which renews the signature.
  if (!key) {
    try {
      if (readFile(path) == text) return;
    } catch (const std::system_error&) {
      // Missing or unreadable: written.
    }
  }
  std::vector<StoreText> texts;
  addSignatureOf(texts, path, text, key);
  texts.push_back({path, text});
  writeTexts(store, texts);
}

}  // namespace quill
