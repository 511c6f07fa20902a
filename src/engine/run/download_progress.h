#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/event_sink.h"
#include "engine/plans/transfer_plan.h"
#include "net/transport.h"
#include "texts/texts.h"

namespace quill {

// A download's progress as bytes cross the network: the detail line, the bar and the
// byte counts of its events, and the log's "progress N% (D of T bytes)" line at each new
// tenth.
//
// Promises: the bytes done are those the transport received since the download began,
// never fewer than already shown and below the total until every unit is in, when they
// are the total exactly (so the bar reaches 1.0 then and only then, in one event); the
// fraction never goes back. The total starts as the transfer plan's bytes over the network; a piece
// sent on to another way (`fellBack`) takes off what its failed carrier did not bring
// and adds what its next way costs, as the fault's log line says. The first log line
// says 0 %, the last 100 % (with a total above 0), at most eleven in all.
// Threads: the download's own thread alone.
class DownloadProgress {
 public:
  DownloadProgress(const TransferPlan& transfer, std::size_t units, const Transport& transport, const EventSink& events,
                   const Texts& texts);

  // An event of the progress now, with a log line when it reached a new tenth.
  void show();
  // The same, only when bytes arrived since the last event.
  void showIfMoved();
  // Piece `piece` is in: a unit of the plan, or a pack whose files came one by one.
  void pieceIn(std::size_t piece);
  // Piece `piece` was sent on to its next way after its attempt brought `crossed` bytes;
  // that way costs `wireNow` (0 for a pack, whose members not yet delivered come one by
  // one, each by its own way).
  void fellBack(std::size_t piece, std::int64_t crossed, std::int64_t wireNow);

 private:
  std::int64_t crossed() const { return transport_.receivedBytes() - receivedBefore_; }

  const TransferPlan& transfer_;
  const Transport& transport_;
  const EventSink& events_;
  const Texts& texts_;
  const std::int64_t receivedBefore_;
  // What each piece costs by the way it now takes; a pack's members cost nothing until
  // the pack is given up.
  std::vector<std::int64_t> wire_;
  std::vector<char> unitIn_;
  std::size_t unitsLeft_;
  std::int64_t total_;
  std::int64_t done_ = 0;
  std::int64_t crossedShown_ = -1;
  double fraction_ = 0;
  std::int64_t lastLoggedStep_ = -1;
};

}  // namespace quill
