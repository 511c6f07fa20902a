#include "engine/updater.h"

#include <string>

namespace quill {

Updater::Updater(UpdaterOptions options)
    : options_(std::move(options)), places_{options_.root}, texts_(options_.language) {}

Updater::~Updater() = default;

std::optional<std::filesystem::path> Updater::installedApp() const {
  if (parts_) return parts_->installer.installedApp();
  try {
    // Before a run nothing is made: a root that is not there has no game.
    const RootFolder root(options_.root, false, options_.resolution);
    const EventSink quiet;
    const StagingArea staging(root);
    Installer installer(options_, staging, quiet);
    installer.loadState();
    return installer.installedApp();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quill
