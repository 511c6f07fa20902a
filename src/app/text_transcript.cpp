/*
 * Prints a run as plain lines for a person to read. Every line passes through the wrapped sink,
 * which takes out control characters before the caller's sink sees it. Events give status, detail
 * and log lines; the summary gives one line, and the result one or two.
 */
#include <cstdio>

#include "app/transcript.h"
#include "formats/control_characters.h"

namespace quill {
namespace {

class TextTranscript final : public Transcript {
 public:
  // Texts from a server may hold control characters; a terminal must not act on them.
  explicit TextTranscript(LineSink print)
      : print_([print = std::move(print)](std::string_view line) { print(withoutControlCharacters(line)); }) {}

  void event(const UpdateEvent& event) override {
    // A status without a phase prints as "status [-]: ...". A detail is shown only under its
    // status, so an event with a detail alone prints nothing for it.
    if (event.status) {
      print_("status [" + std::string(event.phase ? rawText(*event.phase) : "-") + "]: " + *event.status);
      if (event.detail && !event.detail->empty()) print_("detail: " + *event.detail);
    }
    if (event.log) print_("· " + *event.log);
  }

  void summary(const RunSummary& summary) override {
    // Only numbers go into the fixed buffer, and snprintf cuts off what does not fit. The channel
    // name can be of any length, so it is added as a string afterwards.
    char line[160];
    std::snprintf(line, sizeof line, "· time %.1f s · network bytes %lld (manifest %lld)", summary.seconds,
                  static_cast<long long>(summary.received), static_cast<long long>(summary.manifestBytes));
    std::string choice;
    if (summary.channel) choice += " · channel " + *summary.channel;
    if (summary.pinnedBuild) {
      choice += " · pinned to build " + std::to_string(*summary.pinnedBuild) + " (--build latest follows the newest)";
    }
    print_(line + choice);
  }

  // The first switch prints how the update ended, the second what became of the game. A ready run
  // with --no-launch prints "result: READY" and then "launch: skipped (--no-launch): " with the
  // path; a failed run whose launch is none prints just the first line.
  void result(const RunResult& result) override {
    switch (result.result) {
      case RunResult::Result::ready:
        print_("result: READY");
        break;
      case RunResult::Result::offline:
        print_("result: OFFLINE (installed version, not updated)");
        break;
      case RunResult::Result::failed:
        print_("result: FAILED");
        break;
      case RunResult::Result::interrupted:
        print_("result: INTERRUPTED");
        break;
    }
    switch (result.launch) {
      case RunResult::Launch::none:
        break;
      case RunResult::Launch::noApp:
        print_("result: no installed app");
        break;
      case RunResult::Launch::skipped:
        print_("launch: skipped (--no-launch): " + result.app);
        break;
      case RunResult::Launch::started:
        print_("launch: started " + result.app);
        break;
      case RunResult::Launch::failed:
        print_("launch failed: " + result.error);
        break;
    }
  }

 private:
  LineSink print_;
};

}  // namespace

std::unique_ptr<Transcript> makeTextTranscript(LineSink print) {
  return std::make_unique<TextTranscript>(std::move(print));
}

}  // namespace quill
