#include "app/rate_limit_setting.h"

#include <charconv>

#include "app/setting_error.h"

namespace quill {
namespace {

std::optional<std::int64_t> bytesPerSecond(const std::string& text) {
  std::string_view digits = text;
  std::int64_t unit = 1;
  if (digits.ends_with('K') || digits.ends_with('k')) unit = 1024;
  if (digits.ends_with('M') || digits.ends_with('m')) unit = 1024 * 1024;
  if (unit != 1) digits.remove_suffix(1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || number <= 0)
    return std::nullopt;
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(number, unit, &bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::int64_t rateLimitFrom(const std::optional<std::string>& option, const std::optional<std::string>& environment) {
  const auto check = [](const std::string& text, const std::string& name) {
    if (const auto bytes = bytesPerSecond(text)) return *bytes;
    throw SettingError(name + " takes bytes per second, such as 500K or 2M, not \"" + text + "\"");
  };
  if (option) return check(*option, "--limit-rate");
  if (environment && !environment->empty()) return check(*environment, "QUILL_LIMIT_RATE");
  return 0;
}

}  // namespace quill
