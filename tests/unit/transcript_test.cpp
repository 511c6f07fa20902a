/*
 * Compares what the text and JSON transcripts, the download rate and the terminal progress text
 * produce with exact expected strings. A transcript hands each finished line to a LineSink, and
 * Recorded keeps those lines so a test can compare the list as a whole, order included. Events
 * come from makeEvent, except in the rate test, which sets byte counts itself. Times are passed in
 * or read from a clock the test moves by hand, so no test waits.
 */
#include <gtest/gtest.h>

#include "app/download_rate.h"
#include "app/terminal_progress.h"
#include "app/transcript.h"

namespace quill {
namespace {

using Lines = std::vector<std::string>;

// Collects the lines a transcript writes. The sink holds a pointer to this object, so a Recorded
// must stay where it is and outlive the transcript that was given its sink.
struct Recorded {
  Lines lines;
  LineSink sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// Nullopt leaves a field out, while an empty string is a field that is present with no text; the
// JSON test below depends on that difference. The byte counts of UpdateEvent are not set here.
UpdateEvent makeEvent(std::optional<Phase> phase, std::optional<std::string> status, std::optional<std::string> detail,
                      std::optional<double> progress = {}, std::optional<std::string> versionLine = {},
                      std::optional<std::string> log = {}) {
  return UpdateEvent{phase, std::move(status), std::move(detail), progress, std::move(versionLine), std::move(log)};
}

TEST(TextTranscript, EventsPrintStatusDetailAndLogLines) {
  struct Case {
    UpdateEvent event;
    Lines lines;
  };
  // A missing phase prints as "-", and an empty detail gives no line, just as a missing one does.
  // In the last row ESC and BEL each turn into U+FFFD, whose UTF-8 bytes are EF BF BD, while the
  // printable rest of the sequence stays.
  const std::vector<Case> cases = {
      {makeEvent(Phase::checking, "Checking for updates…", "", 0.0), {"status [checking]: Checking for updates…"}},
      {makeEvent(std::nullopt, "Installing…", std::nullopt), {"status [-]: Installing…"}},
      {makeEvent(Phase::failed, "Could not reach the update server. Check the internet and press Retry.",
                 "HTTP 404 for manifest.json"),
       {"status [failed]: Could not reach the update server. Check the internet and press Retry.",
        "detail: HTTP 404 for manifest.json"}},
      // Progress reports and retry notices carry a detail without a status: nothing to print.
      {makeEvent(std::nullopt, std::nullopt, "50.0 MB of 119.0 MB", 0.42), {}},
      {makeEvent(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Test version 0.3.0 · build 12"), {}},
      {makeEvent(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "check: 3 files up to date"),
       {"· check: 3 files up to date"}},
      // A server's text reaches the terminal without anything a terminal would act on.
      {makeEvent(Phase::failed, "Could not install: x", "bad \x1b]0;title\x07 name"),
       {"status [failed]: Could not install: x", "detail: bad \xEF\xBF\xBD]0;title\xEF\xBF\xBD name"}},
  };
  for (const auto& testCase : cases) {
    Recorded out;
    // A new transcript for each row, so no row can depend on an event before it.
    makeTextTranscript(out.sink())->event(testCase.event);
    EXPECT_EQ(out.lines, testCase.lines);
  }
}

TEST(TextTranscript, SummaryLine) {
  Recorded out;
  const auto transcript = makeTextTranscript(out.sink());
  // The values are seconds, bytes received and the manifest's bytes. Seconds are printed to one
  // decimal, so 0.04 below shows as 0.0.
  transcript->summary({3.0, 52'407'600, 1'234});
  transcript->summary({0.04, 0, 0});
  EXPECT_EQ(out.lines, (Lines{"· time 3.0 s · network bytes 52407600 (manifest 1234)",
                              "· time 0.0 s · network bytes 0 (manifest 0)"}));
}

TEST(TextTranscript, ResultLines) {
  using R = RunResult::Result;
  using Launch = RunResult::Launch;
  struct Case {
    RunResult result;
    Lines lines;
  };
  const std::string app = "/home/p/.local/share/Quillmoor/game/Quillmoor.app";
  // Launch::none adds no launch line, and a failed launch prints its error in place of the app's
  // path. The exit status, last in each result, does not appear in the text form.
  const std::vector<Case> cases = {
      {{R::ready, Launch::skipped, app, "", 0}, {"result: READY", "launch: skipped (--no-launch): " + app}},
      {{R::offline, Launch::started, app, "", 0},
       {"result: OFFLINE (installed version, not updated)", "launch: started " + app}},
      {{R::ready, Launch::failed, app, "cannot start x: Permission denied", 1},
       {"result: READY", "launch failed: cannot start x: Permission denied"}},
      {{R::offline, Launch::noApp, "", "", 1},
       {"result: OFFLINE (installed version, not updated)", "result: no installed app"}},
      {{R::failed, Launch::none, "", "", 1}, {"result: FAILED"}},
      {{R::interrupted, Launch::none, "", "", 130}, {"result: INTERRUPTED"}},
  };
  for (const auto& testCase : cases) {
    Recorded out;
    makeTextTranscript(out.sink())->result(testCase.result);
    EXPECT_EQ(out.lines, testCase.lines);
  }
}

TEST(JsonTranscript, OnlyTheFieldsThatArePresent) {
  Recorded out;
  const auto transcript = makeJsonTranscript(out.sink());
  // The quotes inside this log text must come out escaped, or the line would not be valid JSON.
  transcript->event(makeEvent(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "plan: \"x\""));
  transcript->event(makeEvent(Phase::ready, "Ready to play", "", 1.0, "Test version 0.3.0 · build 12"));
  transcript->event(makeEvent(std::nullopt, std::nullopt, "0.5 MB of 1.0 MB", 0.5));
  // Seconds are rounded to three decimals here: 1.23456 becomes 1.235.
  transcript->summary({1.23456, 10, 4});
  transcript->result({RunResult::Result::offline, RunResult::Launch::failed, "/g/Q.app", "no executable", 1});
  transcript->result({RunResult::Result::interrupted, RunResult::Launch::none, "", "", 143});
  // Whole lines are compared, so the order of the keys is fixed as well. The ready event keeps its
  // empty detail, yet the interrupted result leaves out its empty app and error.
  EXPECT_EQ(
      out.lines,
      (Lines{
          R"({"log":"plan: \"x\""})",
          R"({"phase":"ready","status":"Ready to play","detail":"","progress":1.0,"versionLine":"Test version 0.3.0 · build 12"})",
          R"({"detail":"0.5 MB of 1.0 MB","progress":0.5})", R"({"seconds":1.235,"received":10,"manifestBytes":4})",
          R"({"result":"OFFLINE","exitStatus":1,"launch":"failed","app":"/g/Q.app","error":"no executable"})",
          R"({"result":"INTERRUPTED","exitStatus":143,"launch":"none"})"}));
}

TEST(JsonTranscript, ProgressWithBytesCarriesTheRateAndOnceSteadyTheTimeLeft) {
  Recorded out;
  // The transcript's clock reads this variable by reference; each call of progress() moves it
  // before sending its event.
  auto now = std::chrono::steady_clock::time_point();
  const auto transcript = makeJsonTranscript(out.sink(), [&] { return now; });
  const auto progress = [&](double seconds, std::int64_t done) {
    // A duration in floating seconds does not convert to a whole-number one by itself, hence the
    // cast.
    now = std::chrono::steady_clock::time_point() +
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    UpdateEvent event;
    event.progress = static_cast<double>(done) / 10'000'000;
    event.bytesDone = done;
    event.bytesTotal = 10'000'000;
    transcript->event(event);
  };
  progress(0, 0);
  progress(0.5, 500'000);  // too soon to say
  progress(1, 1'000'000);
  progress(3, 3'000'000);  // steady: 7 MB left at 1 MB/s
  // 5.5 MB are left at 700000 bytes a second: 7.857 seconds, written as 7.9.
  progress(6, 4'500'000);  // slower now: the last five seconds count, 3.5 MB in 5 s
  EXPECT_EQ(out.lines,
            (Lines{
                R"({"progress":0.0,"bytes":0,"totalBytes":10000000})",
                R"({"progress":0.05,"bytes":500000,"totalBytes":10000000})",
                R"({"progress":0.1,"bytes":1000000,"totalBytes":10000000,"bytesPerSecond":1000000})",
                R"({"progress":0.3,"bytes":3000000,"totalBytes":10000000,"bytesPerSecond":1000000,"secondsLeft":7.0})",
                R"({"progress":0.45,"bytes":4500000,"totalBytes":10000000,"bytesPerSecond":700000,"secondsLeft":7.9})",
            }));
}

TEST(DownloadRate, StartsAnewWhenTheCountGoesBack) {
  DownloadRate rate;
  const auto at = [](int seconds) { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds)); };
  // 50 bytes in 5 seconds make the rate of 10 below. When the count falls from 50 to 0 the earlier
  // samples are dropped, and the single one left gives no rate.
  rate.add(0, 100, at(0));
  EXPECT_EQ(rate.add(50, 100, at(5)).bytesPerSecond, 10);
  // Another download (a new launcher's, or the next run's) begins at zero.
  EXPECT_FALSE(rate.add(0, 100, at(6)).bytesPerSecond.has_value());
  const DownloadRate::Estimate estimate = rate.add(0, 100, at(10));
  // Four seconds without a byte are a known rate of zero, which differs from having no rate.
  EXPECT_EQ(estimate.bytesPerSecond, 0);
  EXPECT_FALSE(estimate.secondsLeft.has_value());  // nothing moves: no time can be told
}

TEST(TerminalProgress, PercentSizesAndWhatTheRateTells) {
  FILE* file = std::tmpfile();  // no terminal: the line itself is tested elsewhere
  LiveLine line(file);
  struct Case {
    Language language;
    DownloadRate::Estimate estimate;
    std::string text;
  };
  // Sizes are in units of 1048576 bytes: 52407600 is 49.98 of them, shown as 50.0, and 3355443 a
  // second is 3.2. Each part of the estimate that is missing drops its own piece of the text.
  const std::vector<Case> cases{
      {Language::english, {}, "42% · 50.0 MB of 119.0 MB"},
      {Language::english, {3'355'443, std::nullopt}, "42% · 50.0 MB of 119.0 MB · 3.2 MB/s"},
      {Language::english, {3'355'443, 21.0}, "42% · 50.0 MB of 119.0 MB · 3.2 MB/s · 0:21 left"},
      {Language::russian, {3'355'443, 21.0}, "42% · 50,0 МБ из 119,0 МБ · 3,2 МБ/с · осталось 0:21"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(TerminalProgress(line, Texts(item.language)).text(52'407'600, 124'780'000, item.estimate), item.text);
  }
  const TerminalProgress english(line, Texts(Language::english));
  // A total of zero counts as complete, so there is no division by zero.
  EXPECT_EQ(english.text(0, 0, {}), "100% · 0.0 MB of 0.0 MB");
  EXPECT_EQ(english.text(124'780'000, 124'780'000, {}), "100% · 119.0 MB of 119.0 MB");
  std::fclose(file);
}

}  // namespace
}  // namespace quill
