/*
 * Settles what follows a failed attempt, in a fixed order: the wrapped source's own answer, then a
 * pause on the same server, then the next server. The place reached lives in the attempt, as
 * `retry` and `turn`, so nothing is held here per transfer.
 */
#include "engine/sources/retrying_source.h"

#include "engine/core/launcher_error.h"

namespace quill {

std::optional<Attempt::Clock::time_point> RetryingSource::retryAt(Attempt& attempt, const std::exception& error) {
  if (const auto inner = inner_.retryAt(attempt, error)) return inner;
  if (isDiskRefusal(error)) return std::nullopt;
  const auto& delays = options_.retryDelays;
  if (attempt.retry <= delays.size()) {
    UpdateEvent notice;
    notice.detail = texts_.retrying(static_cast<std::int64_t>(attempt.retry));
    events_.emit(notice);
    events_.log("retry " + std::to_string(attempt.retry) + " for " + attempt.h.hex().substr(0, 12) + ": " +
                error.what());
    // With three delays, retry 3 waits `delays[2]` and leaves `retry` at 4, so the next failure
    // moves on to another server.
    return Attempt::Clock::now() + delays[attempt.retry++ - 1];
  }
  // Each server in turn, while the others hold the same store.
  if (attempt.turn + 1 >= transport_.serverCount()) return std::nullopt;
  events_.log("download of " + attempt.h.hex().substr(0, 12) + " failed at " +
              transport_.serverAt(attempt.turn).text() + " (" + error.what() + "); trying " +
              transport_.serverAt(attempt.turn + 1).text());
  ++attempt.turn;
  attempt.retry = 1;
  return Attempt::Clock::now();
}

}  // namespace quill
