#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "chunking/file_digest.h"
#include "chunking/local_chunk_index.h"
#include "engine/core/disk_room.h"
#include "engine/core/launcher_error.h"
#include "engine/core/root_places.h"
#include "engine/plans/transfer_plan.h"
#include "engine/run/download.h"
#include "engine/run/download_progress.h"
#include "engine/sources/change_pack_target.h"
#include "engine/sources/connection_lane.h"
#include "engine/sources/extension_source.h"
#include "engine/sources/pack_target.h"
#include "engine/sources/reference_read_ahead.h"
#include "engine/staging/kept_bodies.h"
#include "engine/staging/kept_bytes.h"
#include "engine/staging/rebuild_files.h"
#include "engine/staging/staged_file_target.h"
#include "platform/cancelled.h"
#include "platform/task_group.h"
#include "platform/temporary_file.h"
#include "platform/utf8_path.h"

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

// Files rebuilt at once: a rebuild reads, hashes and writes a whole file, and two files
// need not wait for each other.
constexpr std::size_t rebuildThreads = 2;

// The plan's rebuilds on a lane of `group`, each waiting in `arrivals` for the chunks it
// needs; what a rebuild finds goes into its place in `failures`, not the group's.
void addRebuilds(TaskGroup& group, const Rebuilder& rebuilder, const DownloadPlan& plan, const FileList& todo,
                 const std::string& app, RebuildFiles& files, ChunkArrivals& arrivals,
                 std::vector<std::exception_ptr>& failures) {
  const std::size_t lane = group.addLane(rebuildThreads);
  for (std::size_t r = 0; r < plan.rebuilds.size(); ++r) {
    group.add(lane, [&, r](std::stop_token stop) {
      const ManifestFile& file = *todo[plan.rebuilds[r].file];
      const std::shared_ptr<WorkFile> work = files.of(r);
      try {
        rebuilder.rebuild(
            file, app + "/" + file.p, plan.rebuilds[r].pieces, *work,
            [&](const StagedChunk& place) { return files.earlier(place); },
            [&](const Digest& digest) { arrivals.await(digest, stop); }, stop);
        work->close();
      } catch (const Cancelled&) {
        throw;
      } catch (...) {
        failures[r] = std::current_exception();
      }
    });
  }
  group.close(lane);
}

}  // namespace

// What the unit workers report to the download's own thread, in order of completion: a
// piece fetched (by its index), a piece sent on to the plain objects, or that the last
// worker has ended.
struct Download::UnitCompletions {
  struct Completion {
    bool workersEnded = false;
    std::size_t index = 0;
    bool fellBack = false;
    std::int64_t crossed = 0;  // a piece sent on: the bytes its failed attempt brought
    std::int64_t wireNow = 0;  // and what it costs by its next way
  };

  // Notifies under the lock: once the reader has seen the last push, the pusher no
  // longer touches the queue.
  void push(Completion completion) {
    std::lock_guard lock(mutex);
    queue.push_back(completion);
    ready.notify_one();
  }
  // The next completion, or nothing when none came within `wait`.
  std::optional<Completion> nextWithin(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    if (!ready.wait_for(lock, wait, [&] { return !queue.empty(); })) return std::nullopt;
    const Completion completion = queue.front();
    queue.pop_front();
    return completion;
  }

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Completion> queue;
};

void Download::stage(const std::string& app, const FileList& todo, InstalledChunks installed, std::stop_token stop,
                     const ExtensionInUse& extension) {
  const UniqueFd stagedFolder = staging_.filesFolder();
  staging_.chunksFolder();
  const DownloadPlan plan = this->plan(app, todo, installed);
  events_.log("plan: " + std::to_string(todo.size()) + " files to update; " + std::to_string(plan.units.size()) +
              " downloads, " + std::to_string(plan.total) + " bytes; reused from installed files " +
              std::to_string(plan.reused) + " bytes; already staged " + std::to_string(plan.staged) + " bytes");

  const TransferPlan transfer = planTransfer(plan.units, extension.files, extension.extension,
                                             {installed, extension.earlier, app}, plan.kept, plan.keptObjects);
  if (extension.extension != nullptr) {
    events_.log("transfer: " + std::to_string(transfer.requests) + " requests, " + std::to_string(transfer.wireTotal) +
                " bytes over the network; " + std::to_string(transfer.copyCount) + " compressed copies, " +
                std::to_string(std::ssize(transfer.packs) - transfer.changePacks) + " packs carrying " +
                std::to_string(transfer.packedFiles) + " files, " + std::to_string(transfer.patchCount) +
                " patches of " + std::to_string(transfer.patchBytes) + " bytes" +
                (extension.extension->changes.empty()
                     ? std::string()
                     : ", " + std::to_string(transfer.changePacks) + " packs of changes carrying " +
                           std::to_string(transfer.changedPieces) + " pieces"));
    for (const std::string& refused : transfer.refusedPatches) events_.log(refused + "; its piece comes another way");
    for (const std::string& refused : transfer.refusedPacks) events_.log(refused + "; its pieces come another way");
  }

  // The run fits before a single unit is asked for, and a disk that fills up meanwhile
  // is reported the same way.
  const UniqueFd staging = staging_.folder();
  ensureRoom(staging.get(), plan.toWrite);
  try {
    fetchAndRebuild(plan, transfer, app, todo, stagedFolder.get(), stop);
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

void Download::fetchAndRebuild(const DownloadPlan& plan, const TransferPlan& transfer, const std::string& app,
                               const FileList& todo, int stagedFolder, std::stop_token stop) {
  // Chunked files are rebuilt on a lane of their own while the workers download: a
  // fetched chunk is written into its file as it arrives, and a rebuild reads each piece
  // as soon as it is there. What a rebuild finds waits until every unit is in.
  RebuildFiles files(staging_, todo, plan);
  KeptParts kept(plan.kept);
  KeptBodies keptBodies(staging_.root(), plan.keptObjects);
  ChunkArrivals arrivals(plan.units);
  const ReferenceReadAhead readAhead(staging_.root(), transfer);
  // Each written by its own rebuild only, and read once the group has ended.
  std::vector<std::exception_ptr> rebuildFailures(plan.rebuilds.size());
  {
    // Before the group: its workers report here until the group is gone.
    UnitCompletions completions;
    TaskGroup group(stop, isNoSpace);
    addRebuilds(group, rebuilder_, plan, todo, app, files, arrivals, rebuildFailures);
    const UnitTargets unitTargets = [&](std::size_t index) -> std::unique_ptr<UnitTarget> {
      if (const auto* chunk = std::get_if<const Chunk*>(&plan.units[index])) return files.target(**chunk, kept, index);
      const ManifestFile& file = *std::get<const ManifestFile*>(plan.units[index]);
      return std::make_unique<StagedFileTarget>(stagedFolder, file.h, file.s, kept, index);
    };
    // Units a pack delivered, by the thread of the pack's attempt.
    std::vector<char> delivered(plan.units.size());
    SharedBudget memberRoom(ChangePackTarget::decodingRoom, ChangePackTarget::decodingMost);
    const auto deliver = [&](std::size_t unit) { completions.push({false, unit}); };
    const UnitTargets targets = [&](std::size_t index) -> std::unique_ptr<UnitTarget> {
      if (const PackFetch* pack = transfer.packAt(index)) {
        if (pack->changes != nullptr) {
          return std::make_unique<ChangePackTarget>(*pack, unitTargets, deliver, delivered, staging_.root(),
                                                    memberRoom);
        }
        return std::make_unique<PackTarget>(*pack, unitTargets, deliver, delivered);
      }
      return unitTargets(index);
    };
    ExtensionSource source(source_, transport_, staging_.root(), transfer, events_, delivered, keptBodies,
                           [&](std::size_t piece, std::int64_t crossed, std::int64_t wireNow) {
                             completions.push({false, piece, true, crossed, wireNow});
                           });
    fetchUnits(plan, transfer, source, group, completions, targets, [&](const Unit& unit) {
      if (const auto* chunk = std::get_if<const Chunk*>(&unit)) {
        files.spread(**chunk);
        arrivals.arrived(unit);
      }
    });
    // A unit that failed for good is the download's failure, whatever a rebuild found.
    group.wait();
  }
  commitInOrder(plan, files, rebuildFailures, stagedFolder);
}

void Download::commitInOrder(const DownloadPlan& plan, RebuildFiles& files,
                             const std::vector<std::exception_ptr>& failures, int stagedFolder) const {
  // Files are completed in `todo`'s order, and the first that fails stops the rest: a
  // later file is never staged ahead of an earlier failure.
  std::vector<std::size_t> order(plan.rebuilds.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return plan.rebuilds[a].file < plan.rebuilds[b].file; });
  for (const std::size_t r : order) {
    if (!failures[r]) {
      files.of(r)->commit(stagedFolder);
      continue;
    }
    try {
      std::rethrow_exception(failures[r]);
    } catch (const LauncherError& error) {
      // A rebuilt file that did not match: its chunks are fetched again, wherever staged.
      if (error.kind() == LauncherError::Kind::rebuiltMismatch) files.discard(r);
      throw;
    }
  }
}

DownloadPlan Download::plan(const std::string& app, const FileList& todo, InstalledChunks& installed) const {
  const RootFolder& root = staging_.root();
  const StagedObjects staged = staging_.verified(todo, [&](const ManifestFile& file) -> const ChunkIndex& {
    // The check may have cut the installed copy already.
    const auto [found, added] = installed.try_emplace(file.p);
    if (added) {
      const std::string copy = app + "/" + file.p;
      try {
        found->second = chunkIndexOf(root.openRegular(copy).get(), root.path() / pathFromUtf8(copy));
      } catch (const std::system_error&) {
        // No installed copy to take chunks from.
      }
    }
    return found->second;
  });
  return planDownload(todo, installed, staged);
}

void Download::fetchUnits(const DownloadPlan& plan, const TransferPlan& transfer, ObjectSource& source,
                          TaskGroup& group, UnitCompletions& completions, const UnitTargets& targets,
                          const std::function<void(const Unit& unit)>& arrived) {
  DownloadProgress progress(transfer, plan.units.size(), transport_, events_, texts_);
  progress.show();
  // Up to `parallel_` workers, each with a connection of its own, take the pieces in
  // order. What they finish is taken here, on this thread.
  const auto workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(parallel_, 1)),
                                             std::max<std::size_t>(transfer.order.size(), 1));
  const std::size_t lane = group.addLane(workers, [&] { completions.push({true, 0}); });
  UnitQueue queue(transfer.order);
  const std::function<void(std::size_t)> fetched = [&](std::size_t index) { completions.push({false, index}); };
  for (std::size_t w = 0; w < workers; ++w) {
    group.add(lane, [&](std::stop_token unitStop) {
      fetchPieces(transport_, source, transfer.pieces, queue, targets, fetched, unitStop);
    });
  }
  group.close(lane);
  for (;;) {
    const auto completion = completions.nextWithin(progressInterval_);
    // After a failure the others are stopped; their results no longer count.
    if (!completion) {
      if (!group.stopped()) progress.showIfMoved();
      continue;
    }
    if (completion->workersEnded) break;
    if (group.stopped()) continue;
    try {
      if (completion->fellBack) {
        progress.fellBack(completion->index, completion->crossed, completion->wireNow);
        continue;
      }
      progress.pieceIn(completion->index);
      // A pack's files came one by one.
      if (completion->index < plan.units.size()) arrived(plan.units[completion->index]);
    } catch (...) {
      group.fail(std::current_exception());
    }
  }
}

}  // namespace quill
