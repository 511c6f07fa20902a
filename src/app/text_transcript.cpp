#include <cstdio>

#include "app/print_line.h"
#include "app/transcript.h"

namespace quill {
namespace {

class TextTranscript final : public Transcript {
 public:
  void event(const UpdateEvent& event) override {
    if (event.status) {
      printLine("status [" + std::string(event.phase ? rawText(*event.phase) : "-") + "]: " + *event.status);
      if (event.detail && !event.detail->empty()) printLine("detail: " + *event.detail);
    }
    if (event.log) printLine("· " + *event.log);
  }

  void summary(const RunSummary& summary) override {
    char line[160];
    std::snprintf(line, sizeof line, "· time %.1f s · network bytes %lld (manifest %lld)", summary.seconds,
                  static_cast<long long>(summary.received), static_cast<long long>(summary.manifestBytes));
    printLine(line);
  }

  void result(const RunResult& result) override {
    switch (result.result) {
      case RunResult::Result::ready:
        printLine("result: READY");
        break;
      case RunResult::Result::offline:
        printLine("result: OFFLINE (installed version, not updated)");
        break;
      case RunResult::Result::failed:
        printLine("result: FAILED");
        break;
      case RunResult::Result::interrupted:
        printLine("result: INTERRUPTED");
        break;
    }
    switch (result.launch) {
      case RunResult::Launch::none:
        break;
      case RunResult::Launch::noApp:
        printLine("result: no installed app");
        break;
      case RunResult::Launch::skipped:
        printLine("launch: skipped (--no-launch): " + result.app);
        break;
      case RunResult::Launch::started:
        printLine("launch: started " + result.app);
        break;
      case RunResult::Launch::failed:
        printLine("launch failed: " + result.error);
        break;
    }
  }
};

}  // namespace

std::unique_ptr<Transcript> makeTextTranscript() { return std::make_unique<TextTranscript>(); }

}  // namespace quill
