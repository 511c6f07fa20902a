#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/event_sink.h"
#include "engine/object_source.h"
#include "engine/transfer_plan.h"
#include "engine/transport.h"

namespace quill {

// The store's extension in front of the plain objects (`plain`, with its retries and
// mirrors): the units a TransferPlan sends as compressed copies come as their zstd
// frames, its packs as their objects, everything else (and anything sent on) goes to
// `plain` untouched.
//
// Promises: those of ObjectSource. A frame's body is cut at its declared size and
// decoded by a bounded FrameDecoder into the attempt's target; a pack's decoded bytes
// go into its PackTarget, which keeps each member that matches. Any fault of a copy or
// a pack (another status than 200, not zstd, short, long, wrong, a failed transfer)
// sends its pieces to the plain objects at once: a copy's attempt starts again as a
// plain one (`retryAt`), a pack's undelivered members go back to the queue one by one
// (`handOver`); no pause, no retry line. Each kind of fault is logged once per
// download, with the bytes the fallback adds; `fellBack` is told of each piece so sent
// (on the attempt's thread, before the pieces are fetched again). A full disk or a
// cancel is no fault of the carrier: it stands as the plain objects' failures do. At
// most `decoders` frames are decoded at once: an attempt that finds none free waits
// in the queue (`admit`).
// Threads: as ObjectSource.
class ExtensionSource : public ObjectSource {
 public:
  static constexpr int decoders = 16;

  ExtensionSource(ObjectSource& plain, Transport& transport, const TransferPlan& plan, const EventSink& events,
                  std::vector<char>& kept, std::function<void(std::size_t piece)> fellBack)
      : plain_(plain), transport_(transport), plan_(plan), events_(events), kept_(kept), fellBack_(std::move(fellBack)) {}

  bool admit(Attempt& attempt) override;
  HttpRequest request(Attempt& attempt) override;
  void conclude(Attempt& attempt, const HttpResponse& response) override;
  std::optional<Attempt::Clock::time_point> retryAt(Attempt& attempt, const std::exception& error) override;
  bool handOver(Attempt& attempt, const std::exception& error, UnitQueue& queue) override;

 private:
  struct Decoding;
  // Whether this attempt goes to an object of the extension.
  bool carried(const Attempt& attempt) const;
  // Whether a failure is the carrier's, to fall back from (not a disk's or a cancel).
  static bool carrierFailure(const std::exception& error);
  // The fault's line, once per kind: what failed, why, and the bytes the fallback adds.
  void noteFault(const Attempt& attempt, const std::exception& error, std::int64_t added);

  ObjectSource& plain_;
  Transport& transport_;
  const TransferPlan& plan_;
  const EventSink& events_;
  std::vector<char>& kept_;
  const std::function<void(std::size_t)> fellBack_;
  std::atomic<int> decoding_ = 0;
  std::mutex noting_;
  std::set<std::string> noted_;  // kinds of fault logged
};

}  // namespace quill
