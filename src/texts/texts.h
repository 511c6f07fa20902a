#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "texts/language.h"

namespace quill {

// Every text a player sees, in English or Russian. The process-wide `L` follows the
// language chosen at its first use; tests make a Texts with a fixed language.
class Texts {
 public:
  constexpr Texts() = default;
  constexpr explicit Texts(bool russian) : fixed_(russian) {}

  bool ru() const { return fixed_ ? *fixed_ : processUsesRussian(); }
  // The Russian text first, then the English one.
  std::string t(std::string_view russian, std::string_view english) const {
    return std::string(ru() ? russian : english);
  }

  std::string title() const;
  std::string subtitle() const;
  std::string checking() const;
  std::string downloadingGame() const;
  std::string downloadingUpdate(std::string_view version, std::int64_t build) const;
  std::string installing() const;
  std::string ready() const;
  std::string offline() const;
  std::string noServer() const;
  std::string interrupted() const;
  std::string interruptedOld() const;
  std::string needLauncher() const;
  std::string noSpace() const;
  std::string updatingLauncher() const;
  std::string launching() const;
  std::string notStarted(std::string_view message) const;
  std::string installFailed(std::string_view message) const;
  std::string version(std::string_view version, std::int64_t build) const;
  std::string progress(std::int64_t done, std::int64_t total) const;
  std::string mb(std::int64_t bytes) const;
  std::string retrying(std::int64_t attempt) const;
  std::string play() const;
  std::string retry() const;
  std::string site() const;

 private:
  std::optional<bool> fixed_;
};

inline constexpr Texts L{};

}  // namespace quill
