#pragma once

#include <optional>

#include "engine/core/event_sink.h"
#include "engine/sources/object_source.h"
#include "engine/updater_options.h"
#include "net/transport.h"
#include "texts/texts.h"

namespace quill {

// Retries and mirrors around a source: a failed attempt is tried again on the same
// server after each of `retryDelays` (a retry line and a "retrying" detail each), then
// at once on each further server in turn (a line each), and stands after the last.
// A full or read-only disk is never retried: no retry mends it.
//
// Promises: those of the source it wraps, whose requests and answers it passes on;
// it adds attempts only where the wrapped source lets a failure stand.
// Threads: as ObjectSource; its lines are emitted on the thread of the failed attempt.
class RetryingSource : public ObjectSource {
 public:
  RetryingSource(ObjectSource& inner, const Transport& transport, const UpdaterOptions& options, const Texts& texts,
                 const EventSink& events)
      : inner_(inner), transport_(transport), options_(options), texts_(texts), events_(events) {}

  HttpRequest request(Attempt& attempt) override { return inner_.request(attempt); }
  void conclude(Attempt& attempt, const HttpResponse& response) override { inner_.conclude(attempt, response); }
  std::optional<Attempt::Clock::time_point> retryAt(Attempt& attempt, const std::exception& error) override;
  void keepPart(Attempt& attempt, const std::exception& error) override { inner_.keepPart(attempt, error); }

 private:
  ObjectSource& inner_;
  const Transport& transport_;
  const UpdaterOptions& options_;
  const Texts& texts_;
  const EventSink& events_;
};

}  // namespace quill
