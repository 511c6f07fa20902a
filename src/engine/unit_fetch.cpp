#include <algorithm>
#include <list>

#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "engine/http_connection.h"
#include "engine/launcher_error.h"
#include "engine/transfers.h"
#include "formats/store_layout.h"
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
// The longest a connection waits for the network before it looks at its pauses again.
constexpr std::chrono::milliseconds longestWait{100};

}  // namespace

// The units one connection fetches: each attempt streams into its target while its
// digest is computed, and the target keeps it once size and digest match.
class Transfers::UnitsOnOneConnection {
 public:
  UnitsOnOneConnection(Transfers& transfers, const std::vector<Unit>& units, const UnitTargets& targets,
                       const std::function<void(std::size_t)>& fetched, std::stop_token stop)
      : transfers_(transfers), units_(units), targets_(targets), fetched_(fetched), stop_(stop),
        connection_(transfers.session_, stop) {}

  void run(UnitQueue& queue) {
    for (bool drained = false;;) {
      if (stop_.stop_requested()) throw Cancelled();
      startDue();
      while (!drained && hasRoom()) {
        const auto index = queue.next();
        if (!index) {
          drained = true;
          break;
        }
        start(std::make_unique<Attempt>(*index, units_[*index]));
      }
      if (connection_.running() == 0 && waiting_.empty() && drained) return;
      const std::chrono::milliseconds wait = untilNextDue();
      if (connection_.running() == 0) {
        if (!pauseFor(wait, stop_)) throw Cancelled();
      } else {
        connection_.perform(wait);
      }
      measureRate();
    }
  }

 private:
  struct Attempt {
    Attempt(std::size_t at, const Unit& unit)
        : index(at),
          h(std::visit([](const auto* object) -> const Digest& { return object->h; }, unit)),
          s(unitSize(unit)) {}
    const std::size_t index;
    const Digest& h;
    const std::int64_t s;
    std::size_t turn = 0;   // of the servers, in the order transfers try them
    std::size_t retry = 1;  // the number of the next retry on this server
    Clock::time_point due{};
    std::unique_ptr<UnitTarget> target;
    std::int64_t written = 0;
    Sha256 digest;
  };

  // Transfers at once: many over HTTP/2, else one (and one under a rate limit, whose
  // deadlines count on four transfers sharing it).
  std::size_t most() const {
    const bool many = connection_.multiplexes() && transfers_.options_.http.maxBytesPerSecond == 0;
    return many ? transfers_.streamsPerConnection_ : 1;
  }

  // Room for a unit from the queue. A unit waiting out its retry pause keeps its place:
  // over HTTP/1.1 its retry comes next on this connection, as soon as the pause is over.
  bool hasRoom() const {
    if (connection_.running() + waiting_.size() >= most()) return false;
    return connection_.running() == 0 || bytesAhead_ < std::clamp<std::int64_t>(
                                                          static_cast<std::int64_t>(rate_ * secondsAhead), fewestBytesAhead,
                                                          mostBytesAhead);
  }

  void start(std::unique_ptr<Attempt> attempt) {
    Attempt& unit = *attempt;
    unit.target = targets_(unit.index);
    unit.written = 0;
    unit.digest = Sha256();
    HttpRequest request;
    request.url = transfers_.serverAt(unit.turn).appending(storeObject(unit.h));
    request.maxBody = unit.s;
    request.expectedSize = unit.s;
    request.onData = [this, &unit](const char* data, std::size_t length) {
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(data), length);
      unit.digest.update(bytes);
      unit.target->write(bytes);
      unit.written += static_cast<std::int64_t>(length);
      receivedHere_ += static_cast<std::int64_t>(length);
    };
    bytesAhead_ += unit.s;
    Attempt* const key = attempt.get();
    running_.push_back(std::move(attempt));
    connection_.start(std::move(request), [this, key](HttpResponse response, std::exception_ptr failure) {
      const auto found = std::find_if(running_.begin(), running_.end(), [&](const auto& each) { return each.get() == key; });
      std::unique_ptr<Attempt> ended = std::move(*found);
      running_.erase(found);
      bytesAhead_ -= ended->s;
      settle(std::move(ended), response, failure);
    });
  }

  void settle(std::unique_ptr<Attempt> unit, const HttpResponse& response, std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
      transfers_.received_.add(response.bytes);
      if (response.status != 200) throw LauncherError("HTTP " + std::to_string(response.status));
      if (response.truncated || unit->written != unit->s || encodeHex(unit->digest.finish()) != unit->h) {
        throw LauncherError(transfers_.texts_.arrivedDamaged());
      }
      unit->target->keep();
      fetched_(unit->index);
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& error) {
      unit->target.reset();
      retryLater(std::move(unit), error);
    }
  }

  // After its pause on the same server, or at once on the next one; throws when neither
  // is left, and at once for a full or read-only disk, which no retry mends.
  void retryLater(std::unique_ptr<Attempt> unit, const std::exception& error) {
    const auto& delays = transfers_.options_.retryDelays;
    if (isDiskRefusal(error)) throw;
    if (unit->retry <= delays.size()) {
      UpdateEvent notice;
      notice.detail = transfers_.texts_.retrying(static_cast<std::int64_t>(unit->retry));
      transfers_.events_.emit(notice);
      transfers_.events_.log("retry " + std::to_string(unit->retry) + " for " + unit->h.hex().substr(0, 12) + ": " +
                             error.what());
      unit->due = Clock::now() + delays[unit->retry - 1];
      ++unit->retry;
    } else {
      // Each server in turn, while the others hold the same store.
      if (unit->turn + 1 >= transfers_.serverCount() || stop_.stop_requested()) throw;
      transfers_.events_.log("download of " + unit->h.hex().substr(0, 12) + " failed at " +
                             transfers_.serverAt(unit->turn).text() + " (" + error.what() + "); trying " +
                             transfers_.serverAt(unit->turn + 1).text());
      ++unit->turn;
      unit->retry = 1;
      unit->due = Clock::now();
    }
    waiting_.push_back(std::move(unit));
  }

  void startDue() {
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if ((*it)->due > now || connection_.running() >= most()) {
        ++it;
        continue;
      }
      std::unique_ptr<Attempt> unit = std::move(*it);
      it = waiting_.erase(it);
      start(std::move(unit));
    }
  }

  std::chrono::milliseconds untilNextDue() const {
    auto wait = longestWait;
    const auto now = Clock::now();
    for (const auto& unit : waiting_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(unit->due - now);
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

  Transfers& transfers_;
  const std::vector<Unit>& units_;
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

void Transfers::fetchUnits(const std::vector<Unit>& units, UnitQueue& queue, const UnitTargets& targets,
                           const std::function<void(std::size_t index)>& fetched, std::stop_token stop) {
  UnitsOnOneConnection(*this, units, targets, fetched, stop).run(queue);
}

std::int64_t Transfers::fetchFile(const ManifestFile& file, std::stop_token stop) {
  const std::vector<Unit> one{&file};
  UnitQueue queue(1);
  const UniqueFd folder = staging_.filesFolder();
  const UnitTargets targets = [&](std::size_t) { return std::make_unique<StagedFileTarget>(folder.get(), file.h); };
  fetchUnits(one, queue, targets, [](std::size_t) {}, stop);
  return file.s;
}

}  // namespace quill
