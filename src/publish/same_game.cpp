#include "publish/same_game.h"

#include <exception>
#include <optional>

#include "formats/decode.h"
#include "formats/store_layout.h"
#include "platform/file_io.h"
#include "publish/publish_error.h"

namespace quill {
namespace {

// The application folder the store's current manifest names; nothing where it has none.
std::optional<std::string> currentApp(const std::filesystem::path& store) {
  const std::filesystem::path manifest = store / storeManifest;
  if (!std::filesystem::exists(manifest)) return std::nullopt;
  try {
    return decodeManifest(readFile(manifest)).app;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void checkSameGame(const std::filesystem::path& store, const std::string& app, bool replaceApp) {
  if (replaceApp) return;
  const std::optional<std::string> current = currentApp(store);
  if (!current || *current == app) return;
  throw PublishError("the store's current build is " + *current + ", not " + app +
                     ": publishing it would replace one game with another for every player (--replace-app does it "
                     "on purpose)");
}

}  // namespace quill
