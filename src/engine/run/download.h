#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/core/event_sink.h"
#include "engine/plans/download_plan.h"
#include "engine/sources/object_source.h"
#include "engine/staging/rebuild_files.h"
#include "engine/staging/rebuilder.h"
#include "engine/staging/staging_area.h"
#include "engine/staging/unit_target.h"
#include "formats/records.h"
#include "formats/store_extension.h"
#include "net/transport.h"
#include "platform/task_group.h"
#include "texts/texts.h"

namespace quill {

// The store's extension a download may use, already checked against the manifest whose
// files these are (storeExtensionFault); none: plain objects alone.
struct ExtensionInUse {
  const StoreExtension* extension = nullptr;
  const std::vector<ManifestFile>& files;
  // The earlier build's files still installed (InstalledCheck's `earlier`): what a
  // patch of a whole file may refer to.
  const std::unordered_map<std::string, Stamp>& earlier;
};

struct TransferPlan;

// Brings the files to update whole into staging: it plans the download in full (the
// units to fetch, the files to rebuild and where each of their pieces comes from, the
// bytes to write), makes sure the disk has room for them, then carries the plan out.
//
// Promises: no unit is asked for before the plan is made and the room checked; units are
// taken in plan order by up to `parallel` workers, each fetching over a connection of its
// own (fetchPieces: many at once over HTTP/2), while two threads rebuild chunked
// files as their chunks arrive. Every byte is written once: a whole file into its
// staged name, a chunk straight into the work file of the file it belongs to (and
// copied from there to its other places), a reused range copied in from the installed
// copy (RebuildFiles, WorkFile). Every unit is fetched before any rebuilt file counts:
// what a rebuild finds (a mismatch, an unreadable piece) neither stops nor shortens the
// fetches. Once every unit is in, rebuilt files are committed in staging in `todo`'s
// order up to the first that failed, whose error ends the download; a mismatch then
// clears that file's work and its chunks wherever staged, so they are fetched again. A
// download whose units fail completes no rebuilt file (it waits whole in its work file
// for the next run). On success every file of `todo` is staged under its digest.
// Progress events go out as units arrive, and as their bytes do (DownloadProgress).
//
// Errors: a unit's failure first (when several fail, a full disk over the others, else
// the first), else the first failed rebuild in `todo`'s order: NoSpaceError when the disk
// lacks room (before or during), and else the errors of the source and Rebuilder;
// LauncherError "<p>: not downloaded" when a file is missing at the end. Threads: `stage` runs on the caller's thread
// and on the workers it starts, all ended before it returns; events come from the caller's thread and, for retries,
// from the workers.
class Download {
 public:
  // `progressInterval`: how often progress is reported while bytes arrive and no piece ends.
  Download(int parallel, std::chrono::milliseconds progressInterval, Transport& transport, ObjectSource& source,
           const StagingArea& staging, const Rebuilder& rebuilder, const EventSink& events, const Texts& texts)
      : parallel_(parallel),
        progressInterval_(progressInterval),
        transport_(transport),
        source_(source),
        staging_(staging),
        rebuilder_(rebuilder),
        events_(events),
        texts_(texts) {}

  // `app` is the application folder relative to the root; `installed` holds the chunk
  // indexes the check already made of installed copies (the others are made here).
  // With an extension, the pieces cross the network as planTransfer says (a line of
  // their own after the plan line), and progress counts the bytes over the network;
  // patches refer to the installed copies.
  void stage(const std::string& app, const FileList& todo, InstalledChunks installed = {}, std::stop_token stop = {},
             const ExtensionInUse& extension = {nullptr, noFiles, noEarlier});

  // The plan for `todo`, from what staging holds intact and the chunk indexes of the
  // installed copies (those given in `installed`, the others made here and added).
  DownloadPlan plan(const std::string& app, const FileList& todo, InstalledChunks& installed) const;

 private:
  // Fetches the plan's units while its rebuilds are carried out, each rebuilt file
  // staged in `stagedFolder` once every unit is in.
  void fetchAndRebuild(const DownloadPlan& plan, const TransferPlan& transfer, const std::string& app,
                       const FileList& todo, int stagedFolder, std::stop_token stop);
  // Stages the rebuilt files in `todo`'s order until the first whose rebuild failed (in
  // `failures`, by rebuild), whose error is thrown.
  void commitInOrder(const DownloadPlan& plan, RebuildFiles& files, const std::vector<std::exception_ptr>& failures,
                     int stagedFolder) const;
  // Fetches the plan's units on a lane of `group` with progress events; `arrived` is
  // told of each on this thread, through `completions`.
  struct UnitCompletions;
  void fetchUnits(const DownloadPlan& plan, const TransferPlan& transfer, ObjectSource& source, TaskGroup& group,
                  UnitCompletions& completions, const UnitTargets& targets,
                  const std::function<void(const Unit& unit)>& arrived);
  static inline const std::vector<ManifestFile> noFiles{};
  static inline const std::unordered_map<std::string, Stamp> noEarlier{};

  const int parallel_;
  const std::chrono::milliseconds progressInterval_;
  Transport& transport_;
  ObjectSource& source_;
  const StagingArea& staging_;
  const Rebuilder& rebuilder_;
  const EventSink& events_;
  const Texts& texts_;
};

}  // namespace quill
