#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "net/http_settings.h"

namespace quill {

// What the line has shown when one of its transfers is judged.
struct LineShown {
  std::chrono::microseconds firstByte{0};  // the longest an answer took to begin
  std::int64_t broughtSince = 0;           // bytes the line brought since the judged one began
  double shareSince = 0;                   // of which one transfer's share: each byte over those in flight
  // Whether all its connection carried before it has come or been given up: a server
  // that answers a connection's streams in turn has come to it.
  bool itsTurn = true;
};

// One transfer's course so far.
struct TransferCourse {
  std::chrono::microseconds elapsed{0};  // since it began
  std::chrono::microseconds idle{0};     // since its last byte, or its start
  std::int64_t bytes = 0;
};

enum class Pace { keeping, stalled, slow };

// Which transfers of the store's extension are as good as stalled, and when enough of
// them have been that the rest of the download should come as plain objects.
//
// The rule (`paceOf`), with L the longest wait for a first byte the line has shown: a
// transfer is given up
//   - when the whole line has brought less than the least rate a transfer is held to
//     (`minimumBytesPerSecond`, or a sixteenth of a chosen rate limit) since it began,
//     once twice L has passed: nothing moves, so nothing else is what it waits for, and
//     a line that carries nothing else has no queue to lengthen its wait;
//   - once four times L has passed (a loaded line's answers are slower than the idle
//     one's), when no byte of it came for `extensionIdleLimit` (or that time, if
//     longer; under a chosen rate limit, `idleLimit` if longer still: the limit holds
//     bytes back), or when its turn on its connection has come and it has brought less
//     than a sixteenth of its share of the line since it began (each byte the line
//     brings shared among the transfers in flight as it comes);
// never before `extensionGrace`. A slow line slows every transfer alike and gives up
// none.
//
// What the line has shown is learnt from the manifest's answer (the first byte given)
// and from every transfer `begin` is asked for, watched or not: its first byte when
// nothing was ahead of it on its connection (so that no queue is measured), and every
// byte.
//
// Errors: `Transfer::check` throws CarrierFault ("stalled", "slow").
// Threads: `begin`, `gaveUp` and `plainOnly` may run on several threads at once; a
// Transfer is used and dropped on its connection's thread.
class CarrierWatch {
 public:
  static constexpr int stillLineWaits = 2;
  static constexpr int busyLineWaits = 4;
  static constexpr int slowerBy = 16;
  // Objects given up for their pace before the rest of the download comes plain: fewer
  // than the four connections that start at once, so that an edge that stalls them all
  // is found in the first of them (with five it takes a second: 3.1x a plain store's
  // time on loopback, 2.4x at a 40 ms round trip, against 1.7x and 1.5x), and more
  // than one, so that a stalled copy or two cost only their pieces.
  static constexpr int stallsBeforePlain = 3;

  // `firstByte`: the longest an answer of the line has taken to begin so far.
  CarrierWatch(const HttpSettings& limits, std::chrono::microseconds firstByte);

  // The course of one transfer, from `begin` until it is dropped.
  class Transfer {
   public:
    struct Line;
    struct Connection;
    Transfer(std::shared_ptr<Line> line, std::shared_ptr<Connection> connection, std::int64_t size);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Bytes of its body arrived.
    void arrived(std::size_t length);
    // Throws CarrierFault when it is as good as stalled.
    void check();

   private:
    using Clock = std::chrono::steady_clock;
    // Moves `bytes` of what it was to bring from its connection's still to come.
    void settle(std::int64_t bytes);

    const std::shared_ptr<Line> line_;
    const std::shared_ptr<Connection> connection_;
    const std::int64_t size_;
    const Clock::time_point start_ = Clock::now();
    const std::int64_t broughtAtStart_;
    const double shareAtStart_;
    const std::int64_t ahead_;   // what its connection still had to bring of others
    const std::int64_t turnAt_;  // its connection's settled bytes once that came
    Clock::time_point lastByte_ = start_;
    Clock::time_point lastCheck_ = start_;
    std::int64_t bytes_ = 0;
  };

  // A transfer of a body of `size` bytes, starting now on `connection` (Attempt's).
  std::shared_ptr<Transfer> begin(std::int64_t size, const void* connection);
  // A watched transfer was given up for its pace: true for the one after which the
  // rest come plain.
  bool gaveUp();
  bool plainOnly() const { return gaveUp_.load() >= stallsBeforePlain; }
  // Whether a failure is a transfer given up for its pace.
  static bool paceFault(const std::exception& error);

 private:
  std::shared_ptr<Transfer::Line> line_;
  std::atomic<int> gaveUp_{0};
};

Pace paceOf(const TransferCourse& course, const LineShown& line, const HttpSettings& limits);

}  // namespace quill
