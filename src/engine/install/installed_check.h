#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/event_sink.h"
#include "engine/install/chunked_reads.h"
#include "engine/install/hash_progress.h"
#include "engine/plans/download_plan.h"
#include "engine/staging/staging_area.h"
#include "formats/file_stamps.h"
#include "formats/records.h"
#include "platform/file_status.h"
#include "platform/root_folder.h"

namespace quill {

// Compares the installed game with a manifest.
//
// Promises: a file counts as intact when its kind and size are the build's and either its
// stamp from the last install vouches for it (same digest, size and time) or it is read
// and its digest is the build's; a verifying check trusts no stamp. Everything else is
// to be fetched. Where files carry executable bits, an intact file whose owner's
// executable bit is not the build's counts as up to date too, and is listed for the
// install to place again; where they carry none (Windows), no file is. Nothing is written.
//
// A verifying check reports how far it has read, in bytes of the build (HashProgress).
//
// Chunked files are read two at a time beside the rest (ChunkedReads), each once: a
// changed one is hashed and cut in the same read, and the copy of one whose size is not
// the build's is cut unless the file is staged already, so that planning takes their
// chunks without reading them again.
//
// Errors: std::system_error when the root itself cannot be read; an unreadable file only
// counts as changed. Threads: one check at a time per object; `check` and `log` are const
// and touch nothing shared but the root folder; a check's reads (of chunked files, and a
// few other files at once) and the statuses it asks for (a few at once) run on threads
// of its own, ended when it returns, and a verifying check's progress events come from
// those threads too.
class InstalledCheck {
 public:
  struct Result {
    FileList fetch;     // to download, in manifest order (it refers to the manifest checked)
    FileStamps stamps;  // of the files found intact
    // Intact files whose executable bit is not the build's, in manifest order: the
    // install places them again, from their own bytes, with the build's mode.
    FileList modeChanged;
    // The chunk indexes of the installed copies of chunked files to fetch: those read
    // and found changed, and those of another size (read for this alone), so that
    // planning need not read them again.
    InstalledChunks installed;
    // Files to fetch whose installed copy still has the size and time its stamp gives:
    // the earlier build's bytes, as that stamp names them (what a patch may refer to).
    std::unordered_map<std::string, Stamp> earlier;
    std::int64_t rehashed = 0;  // files read and hashed
  };

  // `staging` tells which files an earlier run staged whole: planning reads nothing of
  // those, so neither does the check beyond what it must.
  // `executableBits`: whether the root's files carry them (platform/file_system_facts.h).
  // A verifying check shows how far it has read (HashProgress), in `texts`, at most once
  // a `progressInterval`.
  InstalledCheck(const RootFolder& root, const StagingArea& staging, bool verifyAll, bool executableBits,
                 const EventSink& events, Texts texts = Texts(Language::english),
                 std::chrono::milliseconds progressInterval = std::chrono::milliseconds(500))
      : root_(root),
        staging_(staging),
        verifyAll_(verifyAll),
        executableBits_(executableBits),
        events_(events),
        texts_(texts),
        progressInterval_(progressInterval) {}

  // The game of `manifest` against its files beneath the root, with the stamps of the
  // last install of application `installedApp` handed over (a table of `manifest`'s
  // files or an empty one, else std::logic_error): those that still hold stay for the
  // result, so a game of many files never holds two tables.
  // A verifying check ends with Cancelled once `stop` is requested.
  Result check(const Manifest& manifest, std::string_view installedApp, FileStamps prior,
               std::stop_token stop = {}) const;
  // The check's log line (and a verifying run's own).
  void log(const Manifest& manifest, const Result& result) const;

 private:
  // What an intact file needs for its stamp and its place: its time, and whether its
  // executable bit is not the build's.
  struct OnDisk {
    double m = 0;
    bool modeDiffers = false;
  };
  // Whether the file's stamp from the last install (`known`) vouches for it, at time
  // `m`; its stamp then goes into `result`. A stamp of the earlier build's bytes is noted.
  bool trusted(const ManifestFile& file, double m, const std::optional<Stamp>& known, Result& result) const;
  // A file to read and hash, and what was found of it.
  struct ToHash {
    const ManifestFile* file = nullptr;
    OnDisk found;
  };
  // The status of each file of `files` from `first` on, a block of them, asked at once.
  std::vector<std::optional<FileStatus>> statusesOf(const std::string& app, const std::vector<ManifestFile>& files,
                                                    std::size_t first) const;
  // The unchunked files to read and hash, read at once, into `result`; each read is
  // `passed`, and they end with Cancelled once `stop` is requested.
  void takeRehashed(const std::string& app, const std::vector<ToHash>& toHash,
                    const std::function<void(const ManifestFile&)>& passed, std::stop_token stop, Result& result) const;
  // Whether the file `name` in `folder` holds `file`'s bytes, read and hashed.
  static bool rehashIntact(const UniqueFd& folder, const std::string& name, const ManifestFile& file);
  // An intact file whose executable bit is not the build's is placed again.
  static void noteMode(const ManifestFile& file, const OnDisk& found, Result& result);
  // The chunked files read beside the check, into `result`: a changed one is fetched
  // and its chunk index kept, like that of a copy of another size, so that planning
  // need not read them again.
  static void takeChunkedReads(std::vector<ChunkedReads::Read> reads, const std::vector<OnDisk>& rehashed,
                               Result& result);

  const RootFolder& root_;
  const StagingArea& staging_;
  const bool verifyAll_;
  const bool executableBits_;
  const EventSink& events_;
  const Texts texts_;
  const std::chrono::milliseconds progressInterval_;
};

}  // namespace quill
