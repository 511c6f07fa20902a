#include "publish/same_game.h"

#include <exception>
#include <optional>

#include "formats/decode.h"
#include "formats/store_channels.h"
#include "formats/store_layout.h"
#include "platform/file_io.h"
#include "publish/publish_error.h"

namespace quill {
namespace {

// The application folder a channel's current manifest names, or the default channel's
// where the channel has none; nothing where neither has one.
std::optional<std::string> currentApp(const std::filesystem::path& store, std::string_view channel) {
  std::filesystem::path manifest = store / channelManifest(channel);
  if (!std::filesystem::exists(manifest)) manifest = store / storeManifest;
  if (!std::filesystem::exists(manifest)) return std::nullopt;
  try {
    return decodeManifest(readFile(manifest)).app;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void checkSameGame(const std::filesystem::path& store, const std::string& app, bool replaceApp,
                   std::string_view channel) {
  if (replaceApp) return;
  const std::optional<std::string> current = currentApp(store, channel);
  if (!current || *current == app) return;
  throw PublishError("the store's current build is " + *current + ", not " + app +
                     ": publishing it would replace one game with another for every player (--replace-app does it "
                     "on purpose)");
}

}  // namespace quill
