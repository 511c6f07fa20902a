#pragma once

#include <filesystem>
#include <string>

namespace quill {

// Refuses a publish that would hand every player another game: the store's current build
// (its manifest.json) names another application folder than `app`, and `replaceApp` is
// not given. A store without a manifest, or with one that does not decode (which the
// publish then mends), has no current game to keep. Throws PublishError, naming both.
// Threads: any; the caller holds the store's lock.
void checkSameGame(const std::filesystem::path& store, const std::string& app, bool replaceApp);

}  // namespace quill
