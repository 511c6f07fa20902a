#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quill {

// Refuses a publish that would hand every player another game: the current build of the
// channel published into (its manifest.json; for a channel that has none yet, the default
// channel's, whose players join it) names another application folder than `app`, and
// `replaceApp` is not given. A store without a manifest, or with one that does not decode
// (which the publish then mends), has no current game to keep. Throws PublishError,
// naming both. Threads: any; the caller holds the store's lock.
void checkSameGame(const std::filesystem::path& store, const std::string& app, bool replaceApp,
                   std::string_view channel = "default");

}  // namespace quill
