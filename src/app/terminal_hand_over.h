#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/hand_over.h"

namespace quill {

// The terminal's hand-over: the new launcher runs the update on this root with the
// arguments this one was given (QUILL_SELF_UPDATED set, so that it does not replace
// itself again), and this one waits for it and ends with its status. What this
// launcher printed is flushed first, so the two transcripts do not interleave.
// Errors: std::system_error when the new launcher cannot be started.
class TerminalHandOver : public HandOver {
 public:
  explicit TerminalHandOver(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  // This process's own arguments, its program path left out.
  static std::vector<std::string> argumentsOfThisProcess();

  const std::vector<std::string>& arguments() const { return arguments_; }
  bool passesTheRoot() const override { return true; }
  std::optional<std::int32_t> start(const std::filesystem::path& bundle,
                                    const std::filesystem::path& executable) override;

 private:
  const std::vector<std::string> arguments_;
};

}  // namespace quill
