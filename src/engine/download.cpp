#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "chunking/file_digest.h"
#include "chunking/local_chunk_index.h"
#include "engine/disk_room.h"
#include "engine/launcher_error.h"
#include "engine/task_group.h"
#include "engine/download.h"
#include "engine/rebuild_files.h"
#include "engine/root_places.h"
#include "platform/temporary_file.h"

namespace quill {
namespace {

// The chunks still on their way; a rebuild waits here for the next one it needs.
class ChunkArrivals {
 public:
  explicit ChunkArrivals(const std::vector<Unit>& units) {
    for (const Unit& unit : units) {
      if (const auto* chunk = std::get_if<const Chunk*>(&unit)) awaited_.insert((*chunk)->h);
    }
  }

  void arrived(const Unit& unit) {
    const auto* chunk = std::get_if<const Chunk*>(&unit);
    if (chunk == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      awaited_.erase((*chunk)->h);
    }
    arrival_.notify_all();
  }

  // Throws Cancelled when the rebuilds are stopped first.
  void await(const Digest& digest, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!arrival_.wait(lock, stop, [&] { return !awaited_.contains(digest); })) throw Cancelled();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any arrival_;
  std::unordered_set<Digest> awaited_;
};

// Files rebuilt before every unit is in wait in their work files, so that a download that
// fails completes no file (the next run finds them whole there); a few at most: a rebuild
// that would hold back one more waits first.
class HeldBack {
 public:
  static constexpr std::size_t most = 16;

  using Stage = std::function<void(WorkFile& rebuilt)>;
  explicit HeldBack(Stage stage) : stage_(std::move(stage)) {}

  // Throws Cancelled when `stop` comes first.
  void awaitRoom(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return unitsIn_ || held_.size() < most; })) throw Cancelled();
  }

  // Stages the file at once when every unit is in, else holds it back.
  void add(std::shared_ptr<WorkFile> rebuilt) {
    std::unique_lock lock(mutex_);
    if (!unitsIn_) {
      held_.push_back(std::move(rebuilt));
      return;
    }
    lock.unlock();
    stage_(*rebuilt);
  }

  // Every unit is in: the files held back are staged, and later ones at once.
  void unitsIn() {
    std::vector<std::shared_ptr<WorkFile>> held;
    {
      std::lock_guard lock(mutex_);
      unitsIn_ = true;
      held.swap(held_);
    }
    changed_.notify_all();
    for (const auto& rebuilt : held) stage_(*rebuilt);
  }

 private:
  Stage stage_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool unitsIn_ = false;
  std::vector<std::shared_ptr<WorkFile>> held_;
};

// Files rebuilt at once: a rebuild reads, hashes and writes a whole file, and two files
// need not wait for each other.
constexpr std::size_t rebuildThreads = 2;

}  // namespace

// What the unit workers report to the download's own thread, in order of completion: a
// unit fetched (by its index), or that the last worker has ended.
struct Download::UnitCompletions {
  struct Completion {
    bool workersEnded = false;
    std::size_t index = 0;
  };

  // Notifies under the lock: once the reader has seen the last push, the pusher no
  // longer touches the queue.
  void push(Completion completion) {
    std::lock_guard lock(mutex);
    queue.push_back(completion);
    ready.notify_one();
  }
  Completion next() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !queue.empty(); });
    const Completion completion = queue.front();
    queue.pop_front();
    return completion;
  }

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Completion> queue;
};

void Download::stage(const std::string& app, const FileList& todo, InstalledChunks installed,
                     std::stop_token stop) {
  const UniqueFd stagedFolder = staging_.filesFolder();
  staging_.chunksFolder();
  const DownloadPlan plan = this->plan(app, todo, installed);
  events_.log("plan: " + std::to_string(todo.size()) + " files to update; " + std::to_string(plan.units.size()) +
              " downloads, " + std::to_string(plan.total) + " bytes; reused from installed files " +
              std::to_string(plan.reused) + " bytes; already staged " + std::to_string(plan.staged) + " bytes");

  // The run fits before a single unit is asked for, and a disk that fills up meanwhile
  // is reported the same way.
  const UniqueFd staging = staging_.folder();
  ensureRoom(staging.get(), plan.toWrite);
  try {
    fetchAndRebuild(plan, app, todo, stagedFolder.get(), stop);
  } catch (const NoSpaceError&) {
    throw;
  } catch (const std::exception& error) {
    if (isNoSpace(error)) throw noRoom(plan.toWrite, freeBytesAt(staging.get()));
    throw;
  }
  for (const ManifestFile* file : todo) {
    if (!staging_.isStaged(*file)) throw LauncherError(file->p + ": not downloaded");
  }
}

void Download::fetchAndRebuild(const DownloadPlan& plan, const std::string& app, const FileList& todo,
                              int stagedFolder, std::stop_token stop) {
  // Chunked files are rebuilt on a lane of their own while the workers download: a
  // fetched chunk is written into its file as it arrives, and a rebuild reads each piece
  // as soon as it is there. They are staged once every unit is in.
  RebuildFiles files(staging_, todo, plan.rebuilds);
  ChunkArrivals arrivals(plan.units);
  HeldBack heldBack([&](WorkFile& rebuilt) { rebuilt.commit(stagedFolder); });
  // Before the group: its workers report here until the group is gone.
  UnitCompletions completions;
  TaskGroup group(stop);
  const std::size_t rebuilds = group.addLane(rebuildThreads);
  for (std::size_t r = 0; r < plan.rebuilds.size(); ++r) {
    group.add(rebuilds, [&, r](std::stop_token rebuildStop) {
      heldBack.awaitRoom(rebuildStop);
      const ManifestFile& file = *todo[plan.rebuilds[r].file];
      const std::shared_ptr<WorkFile> work = files.of(r);
      rebuilder_.rebuild(
          file, app + "/" + file.p, plan.rebuilds[r].pieces, *work,
          [&](const Digest& h) { return files.earlier(h); },
          [&](const Digest& digest) { arrivals.await(digest, rebuildStop); }, rebuildStop);
      work->close();
      heldBack.add(work);
    });
  }
  group.close(rebuilds);
  const UnitTargets targets = [&](std::size_t index) -> std::unique_ptr<UnitTarget> {
    if (const auto* chunk = std::get_if<const Chunk*>(&plan.units[index])) return files.target(**chunk);
    return std::make_unique<StagedFileTarget>(stagedFolder, std::get<const ManifestFile*>(plan.units[index])->h);
  };
  fetchUnits(plan, group, completions, targets, [&](const Unit& unit) {
    if (const auto* chunk = std::get_if<const Chunk*>(&unit)) {
      files.spread(**chunk);
      arrivals.arrived(unit);
    }
  });
  if (!group.stopped()) {
    try {
      heldBack.unitsIn();
    } catch (...) {
      group.fail(std::current_exception());
    }
  }
  group.wait();
}

DownloadPlan Download::plan(const std::string& app, const FileList& todo,
                           InstalledChunks& installed) const {
  const RootFolder& root = staging_.root();
  const StagedObjects staged = staging_.verified(todo, [&](const ManifestFile& file) -> const ChunkIndex& {
    // The check may have cut the installed copy already.
    const auto [found, added] = installed.try_emplace(file.p);
    if (added) {
      const std::string copy = app + "/" + file.p;
      try {
        found->second = chunkIndexOf(root.openRegular(copy).get(), root.path() / copy);
      } catch (const std::system_error&) {
        // No installed copy to take chunks from.
      }
    }
    return found->second;
  });
  return planDownload(todo, installed, staged);
}

void Download::fetchUnits(const DownloadPlan& plan, TaskGroup& group, UnitCompletions& completions,
                         const UnitTargets& targets, const std::function<void(const Unit& unit)>& arrived) {
  std::int64_t done = 0;
  std::int64_t lastLoggedStep = -1;
  const auto show = [&] {
    const double fraction = static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(plan.total, 1));
    UpdateEvent event;
    event.detail = texts_.progress(done, plan.total);
    event.progress = fraction;
    event.bytesDone = done;
    event.bytesTotal = plan.total;
    events_.emit(event);
    const auto step = static_cast<std::int64_t>(fraction * 10);
    if (step == lastLoggedStep) return;
    lastLoggedStep = step;
    events_.log("progress " + std::to_string(step * 10) + "% (" + std::to_string(done) + " of " + std::to_string(plan.total) +
        " bytes)");
  };
  show();
  // Up to `parallel_` workers, each with a connection of its own, take the units in
  // order. What they finish is taken here, on this thread.
  const auto workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(parallel_, 1)),
                                             std::max<std::size_t>(plan.units.size(), 1));
  const std::size_t lane = group.addLane(workers, [&] { completions.push({true, 0}); });
  UnitQueue queue(plan.units.size());
  const std::function<void(std::size_t)> fetched = [&](std::size_t index) { completions.push({false, index}); };
  for (std::size_t w = 0; w < workers; ++w) {
    group.add(lane, [&](std::stop_token unitStop) { transfers_.fetchUnits(plan.units, queue, targets, fetched, unitStop); });
  }
  group.close(lane);
  for (auto completion = completions.next(); !completion.workersEnded; completion = completions.next()) {
    // After a failure the others are stopped; their results no longer count.
    if (group.stopped()) continue;
    try {
      done += unitSize(plan.units[completion.index]);
      show();
      arrived(plan.units[completion.index]);
    } catch (...) {
      group.fail(std::current_exception());
    }
  }
}

}  // namespace quill
