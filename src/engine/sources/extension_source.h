#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/event_sink.h"
#include "engine/plans/transfer_plan.h"
#include "engine/sources/carrier_watch.h"
#include "engine/sources/object_source.h"
#include "engine/sources/shared_budget.h"
#include "engine/staging/kept_bodies.h"
#include "formats/zstd_frame.h"
#include "net/transport.h"
#include "platform/root_folder.h"

namespace quill {

// The store's extension in front of the plain objects (`plain`, with its retries and
// mirrors): the units a TransferPlan sends as patches come as their frames decoded
// against the installed game's pieces, those it sends as compressed copies as their
// zstd frames, its packs as their objects; everything else (and anything sent on) goes
// to `plain` untouched.
//
// Promises: those of ObjectSource. A body is cut at its declared size. The body of a
// copy, a compressed pack or a patch is held as it arrives and decoded once whole, on
// the attempt's thread: a copy's frame by a bounded FrameDecoder into the attempt's
// target, a pack's into its PackTarget, which keeps each member that matches, a patch's
// against its references read beneath the root through bounded reads (a whole file must
// still have the size and time of its stamp). Any fault of a patch, copy or pack
// (another status than 200, not zstd, short, long, wrong, a reference that cannot be
// read, a failed transfer) sends its pieces on at once: a patch's piece to its copy or
// else its plain object, a copy's to its plain object (the same attempt again,
// `retryAt`), a pack's undelivered members back to the queue one by one (`handOver`,
// which first decodes what arrived, so that the members it held whole are kept); no
// pause, no retry line. Each kind of fault is logged once per download with the bytes it
// adds; `fellBack` is told of each piece so sent, with the bytes the failed attempt
// brought and what the piece costs by its next way (on the attempt's thread, before the
// piece is fetched again). A full disk or a
// cancel is no fault of the carrier: it stands as the plain objects' failures do.
// A carrier whose transfer falls far behind the pace the line shows (CarrierWatch) is
// given up like a faulty one; once CarrierWatch::stallsBeforePlain have been, one line
// says so and every piece not yet asked for comes as its plain object (`divert` takes
// a pack's members apart), as do the carriers that fail after.
// Memory: bodies in flight hold at most `bodyBudget` bytes of copies and packs and
// `patchBodyBudget` of patches, reserved when an attempt is admitted (one of each always,
// however large) and mapped for each body alone; an attempt that finds no room waits in
// the queue (`admit`). A decoder is taken only once its body is whole, so no round trip
// is spent holding one: at most `decoders` frames decode at once, within
// `decodingBudget` bytes of windows (each as large as its frame's header asks, within
// the bound its piece sets) and buffers (a pack of changes' frame is decoded whole in
// one pass, counted by its decoded bytes, and its members then side by side by its
// ChangePackTarget, within a room of their own), and patches decode within
// `patchDecodeBudget` bytes of references and pieces (one of each always), each in one
// pass straight into its piece. A decode waits for its room, which its holders give
// back as soon as they have decoded.
// A held body that a stop or a failed transfer cuts is kept (`keptBodies`); the
// object's next attempt, this run's or the next's, takes it up and asks for the rest
// ("Range: bytes=N-"), taking the answer as the rest only when it is 206 with exactly
// that range of the object's size; a 200 brings the body whole instead, and any other
// answer, or a body that does not decode right, is a fault of the object as above, and
// what was kept of it goes.
// Threads: as ObjectSource.
class ExtensionSource : public ObjectSource {
 public:
  static constexpr int decoders = 16;
  static constexpr std::int64_t decodingBudget = std::int64_t{12} << 20;
  static constexpr std::int64_t decoderBuffers = std::int64_t{256} << 10;
  // Bodies wait out a round trip before their bytes come: at a 40 ms round trip, 8 MiB
  // left installs through copies a tenth slower than plain objects, 24 MiB does not.
  static constexpr std::int64_t bodyBudget = std::int64_t{24} << 20;
  static constexpr std::int64_t patchBodyBudget = std::int64_t{4} << 20;
  // Patches decode one at a time: each holds its references and its piece, several
  // MiB, and decoding is quick beside the round trips that bring the bodies.
  static constexpr std::int64_t patchDecodeBudget = 0;

  ExtensionSource(ObjectSource& plain, Transport& transport, const RootFolder& root, const TransferPlan& plan,
                  const EventSink& events, std::vector<char>& kept, KeptBodies& keptBodies,
                  std::function<void(std::size_t piece, std::int64_t crossed, std::int64_t wireNow)> fellBack)
      : plain_(plain),
        transport_(transport),
        root_(root),
        plan_(plan),
        events_(events),
        kept_(kept),
        keptBodies_(keptBodies),
        fellBack_(std::move(fellBack)),
        watching_(plan.copyCount > 0 || !plan.packs.empty() || plan.patchCount > 0),
        watch_(transport.session().settings(), transport.longestFirstByte()) {}

  bool admit(Attempt& attempt) override;
  HttpRequest request(Attempt& attempt) override;
  void conclude(Attempt& attempt, const HttpResponse& response) override;
  std::optional<Attempt::Clock::time_point> retryAt(Attempt& attempt, const std::exception& error) override;
  bool handOver(Attempt& attempt, const std::exception& error, UnitQueue& queue) override;
  bool divert(Attempt& attempt, UnitQueue& queue) override;
  void keepPart(Attempt& attempt, const std::exception& error) override;

 private:
  enum class Way { plain, copy, pack, patch };
  struct HeldBody;
  // How this attempt's piece comes now: the first way the plan gives that has not failed.
  Way wayOf(const Attempt& attempt) const;
  // The object that way asks the store for, and its size.
  std::pair<const Digest&, std::int64_t> objectOf(const Attempt& attempt, Way way) const;
  // Whether a failure is the carrier's, to fall back from (not a disk's or a cancel).
  static bool carrierFailure(const std::exception& error);
  // The fault's line, once per kind: what failed, why, and the bytes the fallback adds.
  void noteFault(const Attempt& attempt, Way way, const std::exception& error, std::int64_t added);
  // A whole copy or pack body decoded into the attempt's target; its fault, if any.
  FrameDecoder::Fault decodeBody(Attempt& attempt, HeldBody& held);
  // A whole patch body decoded against its references into the attempt's target.
  void decodePatch(Attempt& attempt, const PatchUse& use, std::span<const std::uint8_t> body);
  // The request with its transfer counted in the line's pace, and held to it when
  // `judged` (a carrier's).
  HttpRequest watched(const Attempt& attempt, HttpRequest request, bool judged);
  // A carrier given up for its pace: true for the one after which the rest come plain.
  bool lastStraw(const std::exception& error);
  void notePlainOnly();
  // The units a pack delivers that are not yet kept, into the queue one by one.
  void sendMembersOn(const PackFetch& pack, UnitQueue& queue) const;
  // A held body from what was kept of its object, and the request for the rest of it.
  void takeUpKept(HeldBody& held, const Digest& object, std::int64_t size, HttpRequest& request);

  ObjectSource& plain_;
  Transport& transport_;
  const RootFolder& root_;
  const TransferPlan& plan_;
  const EventSink& events_;
  std::vector<char>& kept_;
  KeptBodies& keptBodies_;
  const std::function<void(std::size_t, std::int64_t, std::int64_t)> fellBack_;
  const bool watching_;  // the plan has carriers
  CarrierWatch watch_;
  SharedBudget bodies_{bodyBudget, std::numeric_limits<int>::max()};
  SharedBudget patchBodies_{patchBodyBudget, std::numeric_limits<int>::max()};
  SharedBudget decoding_{decodingBudget, decoders};
  SharedBudget decodingPatches_{patchDecodeBudget, std::numeric_limits<int>::max()};
  std::mutex noting_;
  std::set<std::string> noted_;  // kinds of fault logged
};

}  // namespace quill
