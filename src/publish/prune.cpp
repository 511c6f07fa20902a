#include "publish/prune.h"

#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <unordered_map>

#include "formats/path_rules.h"
#include "formats/records.h"
#include "formats/store_layout.h"
#include "platform/file_status.h"
#include "platform/path_files.h"
#include "publish/history_path.h"
#include "publish/publish_error.h"
#include "publish/store_history.h"
#include "publish/store_lock.h"

namespace quill {

namespace fs = std::filesystem;

PruneSummary prune(const PruneRequest& request) {
  if (request.keep < 1) throw PublishError("--keep needs at least 1: the current build always stays");
  if (!fs::is_directory(request.store / storeObjects)) {
    throw PublishError("not a store (no " + std::string(storeObjects) + " folder): " + request.store.string());
  }
  const StoreLock lock(request.store);
  const StoredManifest current = readCurrentManifest(request.store);
  const std::map<std::int64_t, StoredManifest> history = readHistory(request.store);

  PruneSummary summary;
  // A kept build's extension objects stay with its plain ones.
  std::unordered_map<std::string, std::int64_t> used = everyObjectOf(current);
  const std::int64_t currentBuild = current.manifest.build;
  std::int64_t kept = 0;
  for (auto build = history.rbegin(); build != history.rend(); ++build) {
    if (kept < request.keep || build->first == currentBuild) {
      ++kept;
      summary.keptBuilds.insert(summary.keptBuilds.begin(), build->first);
      used.merge(everyObjectOf(build->second));
    } else {
      summary.droppedBuilds.insert(summary.droppedBuilds.begin(), build->first);
    }
  }
  if (!history.contains(currentBuild)) summary.keptBuilds.push_back(currentBuild);

  std::sort(summary.keptBuilds.begin(), summary.keptBuilds.end());
  // History goes first: an entry never names an object that is gone.
  for (const std::int64_t build : summary.droppedBuilds) {
    if (!request.dryRun) fs::remove(historyPath(request.store, build));
  }
  for (const auto& entry : fs::directory_iterator(request.store / storeObjects)) {
    const std::string name = entry.path().filename().string();
    if (!isDigestText(name) || used.contains(name)) continue;
    const std::optional<FileStatus> info = entryStatus(entry.path());
    if (!info || !info->regular()) continue;
    summary.removed.push_back({name, info->size});
    ++summary.objects;
    summary.bytes += info->size;
  }
  std::sort(summary.removed.begin(), summary.removed.end(),
            [](const PrunedObject& a, const PrunedObject& b) { return a.digest < b.digest; });
  if (!request.dryRun) {
    for (const PrunedObject& object : summary.removed) removeFile(request.store / storeObjects / object.digest);
  }
  return summary;
}

}  // namespace quill
