#include "engine/staging/leftovers.h"
#include "engine/core/root_places.h"
#include "platform/executable_aside.h"
#include "platform/folder_entries.h"
#include "platform/running_bundle.h"

namespace quill {
namespace {

constexpr std::string_view earlierKeptManifest = "manifest.kept";

}  // namespace

void clearLeftovers(const RootFolder& root, const std::filesystem::path& launcherExecutable) {
  // A run that was killed can leave a state file's temporary copy and a launcher
  // download behind; nothing else may be working on the root now (we hold its lock).
  try {
    for (const FolderEntry& entry : folderEntries(root.fd())) {
      // "installed.json.XXXXXX", the temporary name the state is written under, and a
      // manifest copy that launchers of an earlier version kept beside it.
      for (const std::string_view name : {RootPlaces::stateName, earlierKeptManifest}) {
        const std::string temporary = std::string(name) + ".";
        if (entry.name.starts_with(temporary) && entry.name.size() == temporary.size() + 6) {
          removeAt(root.fd(), entry.name);
        }
      }
      // ".lock.<random>.tmp": the file a run that took the lock was putting in its place.
      const std::string lockCopy = std::string(RootPlaces::lockName) + ".";
      if (entry.name.starts_with(lockCopy) && entry.name.ends_with(".tmp") && entry.name.size() > lockCopy.size() + 4) {
        removeAt(root.fd(), entry.name);
      }
      // "choice.json.<random>.tmp", the temporary name the player's choice is written under.
      const std::string choice = std::string(RootPlaces::choiceName) + ".";
      if (entry.name.starts_with(choice) && entry.name.ends_with(".tmp")) removeAt(root.fd(), entry.name);
    }
    root.remove(earlierKeptManifest);
    root.remove(RootPlaces::launcherWorkName);
  } catch (const std::system_error&) {
    // Left for the next run.
  }
  // A self-update cut short leaves the old bundle set aside, or the new one staged,
  // beside this launcher's bundle.
  const std::filesystem::path bundle = bundleOf(launcherExecutable);
  if (bundle.extension() != ".app") return;
  // And, where the system kept the running executable from moving with its bundle, that
  // executable, once it no longer runs.
  removeSetAsideExecutables(bundle);
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(bundle.parent_path(), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if ((name.starts_with(".launcher-old-") || name.starts_with(".launcher-new-")) && name.ends_with(".app") &&
        it->path() != bundle) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace quill
