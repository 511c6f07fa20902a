#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <functional>

#include "engine/counter.h"
#include "engine/download_plan.h"
#include "engine/event_sink.h"
#include "engine/http_session.h"
#include "engine/staging_area.h"
#include "engine/unit_target.h"
#include "engine/updater_options.h"
#include "formats/records.h"
#include "platform/temporary_file.h"
#include "texts/texts.h"

namespace quill {

// Hands out the indexes of a list of units, each once, in order; safe on several threads.
class UnitQueue {
 public:
  explicit UnitQueue(std::size_t count) : count_(count) {}
  std::optional<std::size_t> next() {
    const std::size_t index = next_.fetch_add(1);
    return index < count_ ? std::optional(index) : std::nullopt;
  }

 private:
  const std::size_t count_;
  std::atomic<std::size_t> next_{0};
};

// Everything a run asks of the update servers: one HTTP session (its connections, its
// rate limit) for the manifest, the units and the launcher; the servers in turn (`base`,
// then the mirrors); the retries; and the count of the bytes received.
//
// Promises: the manifest comes from the first server that gives it whole (and signed by
// a trusted key, when keys are set), and every later transfer starts at that server; a
// unit's target keeps it only once its size and digest are checked (a target never sees
// more than the unit's size), and a unit is retried after each of `retryDelays` on one server before the next
// server is tried. A full or read-only disk is never retried.
//
// Errors: TransportError, LauncherError (an HTTP status, a damaged body, a refused
// manifest), FormatError (a manifest that does not decode), std::system_error from the
// disk, Cancelled once `stop` is requested.
// Threads: `fetchUnits`, `fetchUnit` and `fetchObject` may run on several threads at once
// (the session and the count are shared safely) and emit their retry events on the
// calling thread;
// `fetchManifest` runs alone on the run's thread, before any of them.
class Transfers {
 public:
  Transfers(const UpdaterOptions& options, const Texts& texts, const StagingArea& staging, const EventSink& events);

  // manifest.json fetched and decoded: twice at most per server (a pause between), both
  // attempts within one time budget. With trusted keys, manifest.json.sig from the same
  // server must sign its exact bytes, and a build below the highest one `installed`
  // names is refused unless marked as a rollback.
  Manifest fetchManifest(const std::optional<RecordedBuild>& installed, std::stop_token stop = {});

  // Fetches the units `queue` hands out of `units`, each attempt into the target that
  // `targets` gives it, over one connection of its own, until the queue is empty: many at once where the server speaks HTTP/2
  // (as many as the server allows, at most HttpConnection::streamsAtMost and as many as
  // the process's descriptors allow for `parallel` connections, and about
  // eight seconds' worth of bytes at the rate the connection has shown), one at a time
  // over HTTP/1.1 or under a rate limit. `fetched` is told each unit's index on this
  // thread once its target has kept it. A unit that fails is retried after its pause, keeping
  // its place on the connection meanwhile. Throws the first failure that retries and
  // servers could not mend.
  void fetchUnits(const std::vector<Unit>& units, UnitQueue& queue, const UnitTargets& targets,
                  const std::function<void(std::size_t index)>& fetched, std::stop_token stop = {});
  // One whole file into "staging/files" under its digest, with its retries and
  // servers; its size.
  std::int64_t fetchFile(const ManifestFile& file, std::stop_token stop = {});

  // The store's object `files/<h>` from the manifest's server, streamed into `into`
  // (at most `maxBody` bytes kept, the received bytes counted); its size, when known,
  // sets the transfer's deadline. The response, and the digest of what was written.
  std::pair<HttpResponse, std::string> fetchObject(const Digest& h, std::int64_t maxBody,
                                                   std::optional<std::int64_t> knownSize, TemporaryFile& into,
                                                   std::stop_token stop = {});

  // Body bytes received so far (manifest and signature included), and those of the
  // manifest and its signature.
  std::int64_t receivedBytes() const { return received_.value(); }
  std::int64_t manifestBytes() const { return manifestBytes_; }

 private:
  class UnitsOnOneConnection;
  std::pair<HttpResponse, std::string> fetchObjectFrom(const BaseUrl& server, const Digest& h,
                                                       std::int64_t maxBody, std::optional<std::int64_t> knownSize,
                                                       TemporaryFile& into, std::stop_token stop);
  // The manifest's signature from `server` checked against `body` (LauncherError).
  void checkSignature(const BaseUrl& server, std::string_view body, std::chrono::steady_clock::time_point endBy,
                      std::stop_token stop);
  // A get whose body bytes count as the manifest's.
  HttpResponse getManifestPart(const HttpRequest& request, std::stop_token stop);
  // The servers in the order a transfer tries them: the manifest's first, then the
  // others as configured.
  std::size_t serverCount() const { return 1 + options_.mirrors.size(); }
  const BaseUrl& serverAt(std::size_t turn) const;

  const UpdaterOptions& options_;
  const Texts& texts_;
  const StagingArea& staging_;
  const EventSink& events_;
  HttpSession session_;
  Counter received_;
  std::int64_t manifestBytes_ = 0;
  std::size_t manifestServer_ = 0;  // of base and mirrors; set before any other transfer
  // Units one connection carries at once at most over HTTP/2: each holds two descriptors
  // (its file and a handle on the folder), within what the process may open.
  const std::size_t streamsPerConnection_;
};

}  // namespace quill
