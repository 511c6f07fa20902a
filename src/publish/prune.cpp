/*
 * Finds the objects that the kept builds of any channel use, then deletes the dropped history
 * entries and the objects outside that set. Under the store lock, keptOf adds each channel's
 * objects to one shared map and splits its builds into kept and dropped; the objects folder is
 * then compared with that map. A dry run takes the same path, lock included, but skips the
 * deletions.
 */
#include "publish/prune.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "formats/path_rules.h"
#include "formats/records.h"
#include "formats/store_channels.h"
#include "formats/store_layout.h"
#include "platform/file_status.h"
#include "platform/path_files.h"
#include "publish/channel_folders.h"
#include "publish/history_path.h"
#include "publish/publish_error.h"
#include "publish/store_files.h"
#include "publish/store_history.h"
#include "publish/store_lock.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// What one channel keeps: its current build (the default channel must have one) and the
// newest `keep` of its history, each with every object it uses added to `used`.
ChannelPrune keptOf(const fs::path& store, const std::string& channel, std::int64_t keep,
                    std::unordered_map<std::string, std::int64_t>& used) {
  ChannelPrune pruned{channel, {}, {}};
  std::optional<std::int64_t> currentBuild;
  if (channel == defaultChannel || fs::exists(store / channelManifest(channel))) {
    // A kept build's extension objects stay with its plain ones.
    const StoredManifest current = readCurrentManifest(store, channel);
    // Merging leaves digests already in `used` as they are, so an object shared by builds or
    // channels is held once.
    used.merge(everyObjectOf(current));
    currentBuild = current.manifest.build;
  }
  const std::map<std::int64_t, StoredManifest> history = readHistory(store, channel);
  std::int64_t kept = 0;
  for (auto build = history.rbegin(); build != history.rend(); ++build) {
    // The current build stays however old it is: with `keep` 2, history 5 to 8 and build 5
    // current, 8 and 7 stay by count, 6 is dropped and 5 stays.
    if (kept < keep || build->first == currentBuild) {
      ++kept;
      pruned.keptBuilds.insert(pruned.keptBuilds.begin(), build->first);
      used.merge(everyObjectOf(build->second));
    } else {
      pruned.droppedBuilds.insert(pruned.droppedBuilds.begin(), build->first);
    }
  }
  // A current build with no history entry is still listed as kept; its objects were added above.
  // It may be older than some kept builds, hence the sort.
  if (currentBuild && !history.contains(*currentBuild)) pruned.keptBuilds.push_back(*currentBuild);
  std::sort(pruned.keptBuilds.begin(), pruned.keptBuilds.end());
  return pruned;
}

}  // namespace

PruneSummary prune(const PruneRequest& request) {
  if (request.keep < 1) throw PublishError("--keep needs at least 1: the current build always stays");
  if (!fs::is_directory(request.store / storeObjects)) {
    throw PublishError("not a store (no " + std::string(storeObjects) + " folder): " + request.store.string());
  }
  const StoreLock lock(request.store);
  PruneSummary summary;
  std::unordered_map<std::string, std::int64_t> used;
  // Every channel is read before anything goes: objects are shared between them.
  for (const std::string& channel : channelsOf(request.store)) {
    ChannelPrune pruned = keptOf(request.store, channel, request.keep, used);
    if (channel != defaultChannel) {
      summary.channels.push_back(std::move(pruned));
      continue;
    }
    summary.keptBuilds = std::move(pruned.keptBuilds);
    summary.droppedBuilds = std::move(pruned.droppedBuilds);
  }
  // History goes first: an entry never names an object that is gone.
  const auto dropHistory = [&](const std::string& channel, const std::vector<std::int64_t>& builds) {
    for (const std::int64_t build : builds) {
      if (request.dryRun) continue;
      const fs::path entry = historyPath(request.store, build, channel);
      // The signature goes before its entry, so a stop between the two leaves an entry without a
      // signature, not a signature without an entry. Removing a signature that does not exist is
      // no error.
      fs::remove(signatureFileOf(entry));
      fs::remove(entry);
    }
  };
  dropHistory(std::string(defaultChannel), summary.droppedBuilds);
  for (const ChannelPrune& channel : summary.channels) dropHistory(channel.channel, channel.droppedBuilds);
  for (const auto& entry : fs::directory_iterator(request.store / storeObjects)) {
    const std::string name = entry.path().filename().string();
    if (!isDigestText(name) || used.contains(name)) continue;
    const std::optional<FileStatus> info = entryStatus(entry.path());
    // An entry with no status to read, or that is not a regular file, is neither removed nor
    // counted, even when its name is a digest.
    if (!info || !info->regular()) continue;
    summary.removed.push_back({name, info->size});
    ++summary.objects;
    summary.bytes += info->size;
  }
  // Directory order is unspecified; sorting gives the same summary for the same store.
  std::sort(summary.removed.begin(), summary.removed.end(),
            [](const PrunedObject& a, const PrunedObject& b) { return a.digest < b.digest; });
  if (!request.dryRun) {
    // Deletion waits until the folder has been walked, so the iterator does not run over a
    // directory this loop is changing.
    for (const PrunedObject& object : summary.removed) removeFile(request.store / storeObjects / object.digest);
  }
  return summary;
}

}  // namespace quill
