#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "formats/json_writer.h"

namespace quill {

// How the publishing tool tells what a command did.
struct OutputForm {
  // One JSON object on standard output once the command ends (publish/json_report.h
  // writes its fields), instead of the summary lines.
  bool json = false;
  // Only errors: no summary lines, steps or progress.
  bool quiet = false;
};

// Where each kind of line a command prints goes, by its output form. Every line ends in
// a newline here; standard output is line-buffered by main.
//
// | kind      | text                 | --quiet              | --json                   |
// |-----------|----------------------|----------------------|--------------------------|
// | summary   | standard output      | nothing              | nothing (the object)     |
// | step      | standard output      | nothing              | standard error           |
// | problem   | standard output      | standard output      | nothing (in the object)  |
// | failure   | standard error       | standard error       | standard error, and the object |
//
// Under --json exactly one object ends the command, whether it succeeded or not.
// Threads: one.
class ToolOutput {
 public:
  using Fields = std::function<void(JsonWriter&)>;

  // `command` names it in the object ("publish", "prune", …); the clock starts now.
  ToolOutput(OutputForm form, std::string command);

  void summary(const std::string& line) const;
  void step(const std::string& line) const;
  void problem(const std::string& line) const;
  // Whether a progress line may be drawn (ProgressLine: on a terminal only).
  bool showsProgress() const { return !form_.quiet; }
  bool json() const { return form_.json; }

  // The command's end: under --json the object, "ok" as given, then `fields`, then
  // "seconds" since the start.
  void done(bool ok, const Fields& fields) const;
  // The command's end by an error: "quillmoor-publish: MESSAGE" on standard error and,
  // under --json, the object with "ok" false, "error" (the same message), `fields`
  // (when given) and "seconds".
  void failed(const std::string& message, const Fields& fields = {}) const;

 private:
  void object(bool ok, const std::string* error, const Fields& fields) const;

  OutputForm form_;
  std::string command_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace quill
