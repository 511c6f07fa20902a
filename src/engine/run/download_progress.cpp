#include "engine/run/download_progress.h"

#include <algorithm>
#include <string>

namespace quill {

DownloadProgress::DownloadProgress(const TransferPlan& transfer, std::size_t units, const Transport& transport,
                                   const EventSink& events, const Texts& texts)
    : transfer_(transfer),
      transport_(transport),
      events_(events),
      texts_(texts),
      receivedBefore_(transport.receivedBytes()),
      wire_(transfer.wire),
      unitIn_(units),
      unitsLeft_(units),
      total_(transfer.wireTotal) {}

void DownloadProgress::show() {
  // Once every unit is in, the end has been shown: a pack's own end or its last bytes
  // add nothing.
  if (unitsLeft_ == 0 && lastLoggedStep_ >= 0 && done_ == total_) return;
  const std::int64_t crossedNow = crossed();
  crossedShown_ = crossedNow;
  // Retries and pieces sent on may bring more than the total; the last unit alone ends it.
  done_ = unitsLeft_ == 0 ? total_
                          : std::clamp<std::int64_t>(crossedNow, done_, std::max<std::int64_t>(total_ - 1, done_));
  fraction_ = std::max(fraction_, static_cast<double>(done_) / static_cast<double>(std::max<std::int64_t>(total_, 1)));
  UpdateEvent event;
  event.detail = texts_.progress(done_, total_);
  event.progress = fraction_;
  event.bytesDone = done_;
  event.bytesTotal = total_;
  events_.emit(event);
  const auto step = static_cast<std::int64_t>(fraction_ * 10);
  if (step == lastLoggedStep_) return;
  lastLoggedStep_ = step;
  events_.log("progress " + std::to_string(step * 10) + "% (" + std::to_string(done_) + " of " +
              std::to_string(total_) + " bytes)");
}

void DownloadProgress::showIfMoved() {
  if (crossed() != crossedShown_) show();
}

void DownloadProgress::pieceIn(std::size_t piece) {
  if (piece < unitIn_.size() && unitIn_[piece] == 0) {
    unitIn_[piece] = 1;
    --unitsLeft_;
  }
  show();
}

void DownloadProgress::fellBack(std::size_t piece, std::int64_t crossed, std::int64_t wireNow) {
  // What the carrier did not bring never crossed; its pieces' next way will.
  total_ -= wire_[piece] - std::min(crossed, wire_[piece]);
  wire_[piece] = 0;
  if (const PackFetch* pack = transfer_.packAt(piece)) {
    for (const PackFetch::Delivery& delivery : pack->deliveries()) {
      if (unitIn_[delivery.unit] != 0) continue;
      wire_[delivery.unit] = delivery.alone;
      total_ += delivery.alone;
    }
  } else {
    wire_[piece] = wireNow;
    total_ += wireNow;
  }
  // The bytes already shown stay shown.
  total_ = std::max(total_, done_ + 1);
  show();
}

}  // namespace quill
