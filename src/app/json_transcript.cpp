/*
 * Writes a run as JSON, one object per line: each event, the summary and the result is built in a
 * JsonWriter of its own and handed to the line sink once complete. Events may arrive on several
 * threads; the rate estimate is the one thing they change together, so it sits behind a mutex. A
 * value that is not there leaves its key out instead of writing null.
 */
#include <cmath>
#include <mutex>

#include "app/download_rate.h"
#include "app/transcript.h"
#include "formats/json_writer.h"

namespace quill {
namespace {

// Without a default case a compiler can warn when a new enumerator has no name here; the return
// after the switch only serves a value outside the enum.
std::string_view resultName(RunResult::Result result) {
  switch (result) {
    case RunResult::Result::ready:
      return "READY";
    case RunResult::Result::offline:
      return "OFFLINE";
    case RunResult::Result::failed:
      return "FAILED";
    case RunResult::Result::interrupted:
      return "INTERRUPTED";
  }
  return "FAILED";
}

std::string_view launchName(RunResult::Launch launch) {
  switch (launch) {
    case RunResult::Launch::none:
      return "none";
    case RunResult::Launch::noApp:
      return "noApp";
    case RunResult::Launch::skipped:
      return "skipped";
    case RunResult::Launch::started:
      return "started";
    case RunResult::Launch::failed:
      return "failed";
  }
  return "none";
}

// An empty string that is present is still written, as "", so a reader can tell it from a missing
// one.
void optionalText(JsonWriter& json, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  json.key(key);
  json.string(*value);
}

void optionalInteger(JsonWriter& json, std::string_view key, const std::optional<std::int64_t>& value) {
  if (!value) return;
  json.key(key);
  json.integer(*value);
}

class JsonTranscript final : public Transcript {
 public:
  JsonTranscript(LineSink print, SteadyClock clock) : print_(std::move(print)), clock_(std::move(clock)) {}

  void event(const UpdateEvent& event) override {
    JsonWriter json;
    json.beginObject();
    if (event.phase) {
      json.key("phase");
      json.string(rawText(*event.phase));
    }
    optionalText(json, "status", event.status);
    optionalText(json, "detail", event.detail);
    if (event.progress) {
      json.key("progress");
      json.number(*event.progress);
    }
    optionalText(json, "versionLine", event.versionLine);
    optionalText(json, "log", event.log);
    optionalInteger(json, "bytes", event.bytesDone);
    optionalInteger(json, "totalBytes", event.bytesTotal);
    // A rate needs both counts: an event with "bytes" but no "totalBytes" carries no speed and
    // adds no sample to the estimate.
    if (event.bytesDone && event.bytesTotal) {
      const DownloadRate::Estimate estimate = rateOf(*event.bytesDone, *event.bytesTotal);
      optionalInteger(json, "bytesPerSecond", estimate.bytesPerSecond);
      if (estimate.secondsLeft) {
        json.key("secondsLeft");
        json.number(*estimate.secondsLeft);
      }
    }
    json.endObject();
    print_(json.take());
  }

  void summary(const RunSummary& summary) override {
    JsonWriter json;
    json.beginObject();
    json.key("seconds");
    // For example, 12.34567 becomes 12345.67, rounds to 12346 and is written as 12.346.
    json.number(std::round(summary.seconds * 1000) / 1000);  // milliseconds are precise enough
    json.key("received");
    json.integer(summary.received);
    json.key("manifestBytes");
    json.integer(summary.manifestBytes);
    if (summary.channel) {
      json.key("channel");
      json.string(*summary.channel);
    }
    if (summary.pinnedBuild) {
      json.key("pinnedBuild");
      json.integer(*summary.pinnedBuild);
    }
    json.endObject();
    print_(json.take());
  }

  void result(const RunResult& result) override {
    JsonWriter json;
    json.beginObject();
    json.key("result");
    json.string(resultName(result.result));
    json.key("exitStatus");
    json.integer(result.exitStatus);
    json.key("launch");
    json.string(launchName(result.launch));
    // RunResult marks a missing path or error with an empty string, so empty ones are left out
    // here as the absent optionals are above.
    if (!result.app.empty()) {
      json.key("app");
      json.string(result.app);
    }
    if (!result.error.empty()) {
      json.key("error");
      json.string(result.error);
    }
    json.endObject();
    print_(json.take());
  }

 private:
  // The clock is read with the lock already held, so samples enter the estimate in time order;
  // read before the lock, an older time could be added after a newer one.
  DownloadRate::Estimate rateOf(std::int64_t done, std::int64_t total) {
    const std::lock_guard lock(rateMutex_);
    return rate_.add(done, total, clock_());
  }

  // Called outside the lock, so the sink itself must cope with calls from several threads.
  LineSink print_;
  SteadyClock clock_;
  std::mutex rateMutex_;
  DownloadRate rate_;
};

}  // namespace

std::unique_ptr<Transcript> makeJsonTranscript(LineSink print, SteadyClock clock) {
  return std::make_unique<JsonTranscript>(std::move(print), std::move(clock));
}

}  // namespace quill
