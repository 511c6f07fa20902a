#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quill {

// How a newly installed launcher takes the run over from this one: the front end's
// choice (the terminal runs it and waits for it; the window opens it and quits).
//
// Errors: `start` throws when the new launcher cannot be started; the self-update then
// puts the old one back and the run goes on. Threads: the run's thread.
class HandOver {
 public:
  virtual ~HandOver() = default;

  // Whether the new launcher works on this root itself: the run lets go of the root's
  // lock before it starts it.
  virtual bool passesTheRoot() const = 0;
  // Starts the launcher in `bundle` (its program: `executable`): its exit status when
  // this launcher is to end with it, nothing when this one goes on.
  virtual std::optional<std::int32_t> start(const std::filesystem::path& bundle,
                                            const std::filesystem::path& executable) = 0;
};

// For a front end that never hands a run over: this launcher goes on.
class KeepThisLauncher : public HandOver {
 public:
  bool passesTheRoot() const override { return false; }
  std::optional<std::int32_t> start(const std::filesystem::path&, const std::filesystem::path&) override {
    return std::nullopt;
  }
};

}  // namespace quill
