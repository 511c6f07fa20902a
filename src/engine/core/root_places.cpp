/*
 * Builds the application folder's path beneath the root from the manifest.
 */
#include "engine/core/root_places.h"

namespace quill {

std::string RootPlaces::appName(const Manifest& manifest) {
  return std::string(gameName) + "/" + (manifest.app.empty() ? std::string(defaultAppName) : manifest.app);
}

}  // namespace quill
