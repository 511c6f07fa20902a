/*
 * Measures every transfer against what the whole line brings meanwhile, and throws a CarrierFault
 * out of check() for one that has fallen behind. begin() ties a transfer to the shared Line and to
 * its connection's record; arrived() feeds both, check() takes the differences since the transfer
 * began and lets paceOf decide, and the destructor settles what never came. The line's counters
 * only grow, so a transfer needs just their values at its start.
 */
#include "engine/sources/carrier_watch.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "engine/sources/carrier_fault.h"
#include "net/counter.h"

namespace quill {
namespace {

using std::chrono::microseconds;

// A transfer is judged at most this often: curl asks many times a second.
constexpr std::chrono::milliseconds judgedEvery{10};

std::string millisecondsOf(microseconds time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count());
}

}  // namespace

// One connection's pieces in turn: what it has brought or given up of them, and what
// is still to come.
struct CarrierWatch::Transfer::Connection {
  // While transfers run, `settled` grows by what `toCome` loses. A dropped transfer settles its
  // rest, so `toCome` is back at zero once none is left.
  std::atomic<std::int64_t> settled{0};
  std::atomic<std::int64_t> toCome{0};
};

// The line all transfers share: what it showed, and what is on it now.
struct CarrierWatch::Transfer::Line {
  Line(const HttpSettings& given, microseconds shownFirstByte) : limits(given), firstByte(shownFirstByte) {}

  const HttpSettings limits;
  LongestWait firstByte;
  std::atomic<std::int64_t> inFlight{0};
  std::atomic<std::int64_t> brought{0};
  std::atomic<double> share{0};  // of one transfer in flight, of all the line brought
  // Guards the map alone; the counters are atomic and are changed without it.
  std::mutex connecting;
  std::map<const void*, std::shared_ptr<Connection>> connections;
};

CarrierWatch::CarrierWatch(const HttpSettings& limits, microseconds firstByte)
    : line_(std::make_shared<Transfer::Line>(limits, firstByte)) {}

std::shared_ptr<CarrierWatch::Transfer> CarrierWatch::begin(std::int64_t size, const void* connection) {
  std::shared_ptr<Transfer::Connection> carrying;
  {
    std::lock_guard lock(line_->connecting);
    // The entry is made on first use and stays as long as the line, so later transfers on the same
    // connection go on from its counts.
    auto& found = line_->connections[connection];
    if (!found) found = std::make_shared<Transfer::Connection>();
    carrying = found;
  }
  return std::make_shared<Transfer>(line_, std::move(carrying), std::max<std::int64_t>(size, 0));
}

// The order of the members matters: fetch_add returns what was still to come before this transfer,
// and turnAt_ builds on it. With 500 bytes settled and 200 to come, its turn is at 700.
CarrierWatch::Transfer::Transfer(std::shared_ptr<Line> line, std::shared_ptr<Connection> connection, std::int64_t size)
    : line_(std::move(line)),
      connection_(std::move(connection)),
      size_(size),
      broughtAtStart_(line_->brought.load()),
      shareAtStart_(line_->share.load()),
      ahead_(connection_->toCome.fetch_add(size)),
      turnAt_(connection_->settled.load() + ahead_) {
  ++line_->inFlight;
}

CarrierWatch::Transfer::~Transfer() {
  --line_->inFlight;
  // Gives up the bytes that did not come. Without this, the transfers queued behind on the
  // connection would never reach their turn.
  settle(size_ - bytes_);
}

void CarrierWatch::Transfer::settle(std::int64_t bytes) {
  // Caps at what is left of the announced size, so a body longer than announced cannot eat into
  // other transfers' counts: of size 100 with 80 arrived, 30 more settle only 20. The inner min
  // keeps the upper bound from going below zero.
  const std::int64_t settled = std::clamp<std::int64_t>(bytes, 0, size_ - std::min(bytes_, size_));
  connection_->toCome -= settled;
  connection_->settled += settled;
}

void CarrierWatch::Transfer::arrived(std::size_t length) {
  const auto now = Clock::now();
  const auto bytes = static_cast<std::int64_t>(length);
  // Nothing was ahead of it on its connection: the wait was the line's and the server's.
  if (bytes_ == 0 && ahead_ == 0) {
    line_->firstByte.offer(std::chrono::duration_cast<microseconds>(now - start_));
  }
  // Must come before bytes_ grows, as settle() works out the remainder from the bytes counted
  // until now.
  settle(bytes);
  line_->brought += bytes;
  // 1000 bytes arriving with four transfers in flight add 250, what one of them would have had in
  // an even split.
  line_->share.fetch_add(static_cast<double>(bytes) / static_cast<double>(std::max<std::int64_t>(line_->inFlight, 1)));
  bytes_ += bytes;
  lastByte_ = now;
}

void CarrierWatch::Transfer::check() {
  const auto now = Clock::now();
  if (now - lastCheck_ < judgedEvery) return;
  lastCheck_ = now;
  const TransferCourse course{std::chrono::duration_cast<microseconds>(now - start_),
                              std::chrono::duration_cast<microseconds>(now - lastByte_), bytes_};
  const LineShown line{line_->firstByte.value(), line_->brought.load() - broughtAtStart_,
                       line_->share.load() - shareAtStart_, connection_->settled.load() >= turnAt_};
  switch (paceOf(course, line, line_->limits)) {
    case Pace::keeping:
      return;
    case Pace::stalled:
      throw CarrierFault("stalled", "stalled: no byte for " + millisecondsOf(course.idle) + " ms");
    case Pace::slow:
      throw CarrierFault("slow",
                         "too slow: " + std::to_string(bytes_) + " bytes in " + millisecondsOf(course.elapsed) + " ms");
  }
}

// Equality, not "at least": just the third call returns true, so one caller alone learns that the
// limit was reached, while plainOnly() stays true from then on.
bool CarrierWatch::gaveUp() { return ++gaveUp_ == stallsBeforePlain; }

// Tells a slow carrier from one with bad content: a CarrierFault of another kind, such as "wrong",
// gives false.
bool CarrierWatch::paceFault(const std::exception& error) {
  const auto* fault = dynamic_cast<const CarrierFault*>(&error);
  return fault != nullptr && (fault->kind() == "stalled" || fault->kind() == "slow");
}

// The tests run from the whole line to the single transfer, and their order counts: the line's own
// rate is looked at after two waits, the transfer's idleness and share only after four. With a
// first byte of 100 ms that is 200 and 400 ms, unless extensionGrace is longer.
Pace paceOf(const TransferCourse& course, const LineShown& line, const HttpSettings& limits) {
  const auto graceOf = [&](int waits) { return std::max<microseconds>(limits.extensionGrace, waits * line.firstByte); };
  if (course.elapsed < graceOf(CarrierWatch::stillLineWaits)) return Pace::keeping;
  const Pace behind = course.bytes == 0 ? Pace::stalled : Pace::slow;
  std::int64_t least = limits.minimumBytesPerSecond;
  // A chosen limit can only lower the bar: at 1,600,000 bytes a second, least is at most 100,000.
  if (limits.maxBytesPerSecond > 0) least = std::min(least, limits.maxBytesPerSecond / CarrierWatch::slowerBy);
  const double seconds = std::chrono::duration<double>(course.elapsed).count();
  if (static_cast<double>(line.broughtSince) < static_cast<double>(least) * seconds) return behind;
  const auto grace = graceOf(CarrierWatch::busyLineWaits);
  if (course.elapsed < grace) return Pace::keeping;
  // A chosen rate limit holds bytes back while they wait for their turn at it.
  const auto idleLimit = limits.maxBytesPerSecond > 0 ? std::max(limits.extensionIdleLimit, limits.idleLimit)
                                                      : limits.extensionIdleLimit;
  if (course.idle >= std::max<microseconds>(idleLimit, grace)) return Pace::stalled;
  // With a share of 16,000 bytes, 999 brought is behind (15,984) and 1000 is not. Before its turn
  // a transfer is not held to this, since the connection may still be busy with earlier ones.
  if (line.itsTurn && static_cast<double>(course.bytes) * CarrierWatch::slowerBy < line.shareSince) return behind;
  return Pace::keeping;
}

}  // namespace quill
