#include "engine/sources/connection_lane.h"

#include <algorithm>
#include <list>

#include "net/http_connection.h"
#include "platform/pause.h"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes a connection keeps asked for and not yet received: about this long at the rate
// it has shown, within the bounds below. Enough to cover round trips, little enough that
// every transfer ends well within its deadline should the line slow down.
constexpr double secondsAhead = 8;
constexpr std::int64_t fewestBytesAhead = std::int64_t{1} << 20;
constexpr std::int64_t mostBytesAhead = std::int64_t{32} << 20;
constexpr Clock::duration rateWindow = std::chrono::milliseconds(250);
// The longest a connection waits for the network, or an idle one for pieces given
// back by others, before it looks again.
constexpr std::chrono::milliseconds longestWait{100};
constexpr std::chrono::milliseconds idleWait{20};
constexpr std::chrono::milliseconds admissionWait{2};

// The pieces one connection carries, started, waiting out a pause, and ended.
class ConnectionLane {
 public:
  ConnectionLane(Transport& transport, ObjectSource& source, const std::vector<PieceToFetch>& pieces, UnitQueue& queue,
                 const UnitTargets& targets, const std::function<void(std::size_t)>& fetched, std::stop_token stop)
      : transport_(transport),
        source_(source),
        pieces_(pieces),
        queue_(queue),
        targets_(targets),
        fetched_(fetched),
        stop_(stop),
        connection_(transport.session(), stop) {}

  void run() {
    try {
      loop();
    } catch (...) {
      // The transfers still running are cut: what they brought stays for the next run.
      for (const auto& attempt : running_) source_.keepPart(*attempt, Cancelled());
      throw;
    }
  }

 private:
  void loop() {
    for (;;) {
      if (stop_.stop_requested()) throw Cancelled();
      startDue();
      while (hasRoom()) {
        const auto index = queue_.next();
        if (!index) break;
        auto attempt = std::make_unique<Attempt>(*index, pieces_[*index]);
        if (source_.divert(*attempt, queue_)) {
          queue_.done();
          continue;
        }
        if (!source_.admit(*attempt)) {
          queue_.giveBack(*index);
          break;
        }
        start(std::move(attempt));
      }
      if (connection_.running() == 0 && waiting_.empty()) {
        // Idle: pieces another connection gives back may still come.
        if (queue_.allDone()) return;
        if (!pauseFor(idleWait, stop_)) throw Cancelled();
        continue;
      }
      const std::chrono::milliseconds wait = untilNextDue();
      if (connection_.running() == 0) {
        if (!pauseFor(wait, stop_)) throw Cancelled();
      } else {
        connection_.perform(wait);
        if (const auto limit = connection_.streamLimit()) transport_.learnStreamLimit(*limit);
      }
      measureRate();
    }
  }

  // Transfers at once: as many streams as the server allows, else one (and one under a
  // rate limit, whose deadlines count on four transfers sharing it).
  std::size_t most() const {
    if (!connection_.multiplexes() || transport_.rateLimited()) return 1;
    const auto limit = connection_.streamLimit() ? connection_.streamLimit() : transport_.streamLimit();
    return std::min(transport_.streamsPerConnection(), limit.value_or(HttpConnection::streamsAtMost));
  }

  // Room for a piece from the queue. A piece waiting out its retry pause keeps its place.
  bool hasRoom() const {
    if (connection_.running() + waiting_.size() >= most()) return false;
    return connection_.running() == 0 ||
           bytesAhead_ < std::clamp<std::int64_t>(static_cast<std::int64_t>(rate_ * secondsAhead), fewestBytesAhead,
                                                  mostBytesAhead);
  }

  void start(std::unique_ptr<Attempt> attempt) {
    attempt->connection = this;
    attempt->target = targets_(attempt->index);
    attempt->written = 0;
    attempt->digest = Sha256();
    attempt->received = 0;
    Attempt* const key = attempt.get();
    HttpRequest request = source_.request(*attempt);
    request.onData = [this, key, forward = std::move(request.onData)](const char* data, std::size_t length) {
      key->received += static_cast<std::int64_t>(length);
      forward(data, length);
      receivedHere_ += static_cast<std::int64_t>(length);
    };
    bytesAhead_ += attempt->s;
    running_.push_back(std::move(attempt));
    connection_.start(std::move(request), [this, key](HttpResponse response, std::exception_ptr failure) {
      const auto found =
          std::find_if(running_.begin(), running_.end(), [&](const auto& each) { return each.get() == key; });
      std::unique_ptr<Attempt> ended = std::move(*found);
      running_.erase(found);
      bytesAhead_ -= ended->s;
      settle(std::move(ended), response, failure);
    });
  }

  void settle(std::unique_ptr<Attempt> attempt, const HttpResponse& response, std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
      source_.conclude(*attempt, response);
      queue_.done();
      fetched_(attempt->index);
    } catch (const Cancelled& stopped) {
      source_.keepPart(*attempt, stopped);
      throw;
    } catch (const NoStream&) {
      // Never begun: it starts afresh where there is room, as if not yet taken.
      queue_.giveBack(attempt->index);
    } catch (const std::exception& error) {
      if (stop_.stop_requested()) {
        source_.keepPart(*attempt, error);
        throw;
      }
      // A carrier's target stays until it is handed over: what arrived whole is kept.
      if (source_.handOver(*attempt, error, queue_)) {
        queue_.done();
        return;
      }
      // What arrived of the piece stays for its next attempt, where it is good.
      source_.keepPart(*attempt, error);
      attempt->target.reset();
      const auto due = source_.retryAt(*attempt, error);
      if (!due) throw;
      attempt->due = *due;
      waiting_.push_back(std::move(attempt));
    }
  }

  void startDue() {
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if ((*it)->due > now || connection_.running() >= most()) {
        ++it;
        continue;
      }
      if (!source_.admit(**it)) {
        // No room in the source for its next way yet: a look again shortly.
        (*it)->due = now + admissionWait;
        ++it;
        continue;
      }
      std::unique_ptr<Attempt> attempt = std::move(*it);
      it = waiting_.erase(it);
      start(std::move(attempt));
    }
  }

  std::chrono::milliseconds untilNextDue() const {
    auto wait = longestWait;
    const auto now = Clock::now();
    for (const auto& attempt : waiting_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(attempt->due - now);
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    return wait;
  }

  // Bytes a second this connection has received lately, smoothed.
  void measureRate() {
    const auto now = Clock::now();
    const auto elapsed = now - windowStart_;
    if (elapsed < rateWindow) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double recent = static_cast<double>(receivedHere_ - receivedAtWindowStart_) / seconds;
    rate_ = rate_ == 0 ? recent : (rate_ + recent) / 2;
    windowStart_ = now;
    receivedAtWindowStart_ = receivedHere_;
  }

  Transport& transport_;
  ObjectSource& source_;
  const std::vector<PieceToFetch>& pieces_;
  UnitQueue& queue_;
  const UnitTargets& targets_;
  const std::function<void(std::size_t)>& fetched_;
  const std::stop_token stop_;
  std::list<std::unique_ptr<Attempt>> running_;
  std::list<std::unique_ptr<Attempt>> waiting_;  // until their pause is over
  std::int64_t bytesAhead_ = 0;
  std::int64_t receivedHere_ = 0;
  double rate_ = 0;  // bytes a second
  Clock::time_point windowStart_ = Clock::now();
  std::int64_t receivedAtWindowStart_ = 0;
  // Last: its transfers refer to the attempts above and go first.
  HttpConnection connection_;
};

}  // namespace

void fetchPieces(Transport& transport, ObjectSource& source, const std::vector<PieceToFetch>& pieces, UnitQueue& queue,
                 const UnitTargets& targets, const std::function<void(std::size_t index)>& fetched,
                 std::stop_token stop) {
  ConnectionLane(transport, source, pieces, queue, targets, fetched, stop).run();
}

}  // namespace quill
