/*
 * Sends a command's lines to standard output or standard error by its OutputForm. Both endings,
 * done and failed, go through object, which under --json prints the closing object with the time
 * since construction.
 */
#include "publish/tool_output.h"

#include <cmath>
#include <utility>

namespace quill {

ToolOutput::ToolOutput(OutputForm form, std::string command)
    : form_(form), command_(std::move(command)), start_(std::chrono::steady_clock::now()) {}

void ToolOutput::summary(const std::string& line) const {
  if (!form_.json && !form_.quiet) std::printf("%s\n", line.c_str());
}

void ToolOutput::step(const std::string& line) const {
  if (form_.quiet) return;
  // Under --json standard output is kept for the object, so steps move to standard error.
  std::fprintf(form_.json ? stderr : stdout, "%s\n", line.c_str());
}

void ToolOutput::problem(const std::string& line) const {
  if (!form_.json) std::printf("%s\n", line.c_str());
}

void ToolOutput::done(bool ok, const Fields& fields) const {
  if (form_.json) object(ok, nullptr, fields);
}

void ToolOutput::failed(const std::string& message, const Fields& fields) const {
  std::fprintf(stderr, "quillmoor-publish: %s\n", message.c_str());
  if (form_.json) object(false, &message, fields);
}

void ToolOutput::object(bool ok, const std::string* error, const Fields& fields) const {
  JsonWriter out;
  out.beginObject();
  out.key("command");
  out.string(command_);
  out.key("ok");
  out.boolean(ok);
  // A null `error` means success or problems told in the fields; an empty message would still be
  // written.
  if (error != nullptr) {
    out.key("error");
    out.string(*error);
  }
  // Called while the object is open, so it must add keys with their values and leave the object
  // unclosed.
  if (fields) fields(out);
  // To the millisecond, as the launcher's own summary gives it.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  out.key("seconds");
  // 1.23456 seconds becomes 1234.56, rounds to 1235 and is written as 1.235.
  out.number(std::round(elapsed.count() * 1000) / 1000);
  out.endObject();
  std::printf("%s\n", out.take().c_str());
}

}  // namespace quill
