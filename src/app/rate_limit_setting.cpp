/*
 * Picks the rate limit: the option wins over the environment, and 0 stands for no limit.
 */
#include "app/rate_limit_setting.h"

#include "app/byte_count.h"
#include "app/setting_error.h"

namespace quill {
namespace {

// Only K and M, and never 0: a rate of nothing is no rate.
std::optional<std::int64_t> bytesPerSecond(const std::string& text) {
  // Refused before byteCountOf, which accepts G for sizes such as "2G".
  if (text.ends_with('G') || text.ends_with('g')) return std::nullopt;
  const std::optional<std::int64_t> bytes = byteCountOf(text);
  if (!bytes || *bytes == 0) return std::nullopt;
  return bytes;
}

}  // namespace

std::int64_t rateLimitFrom(const std::optional<std::string>& option, const std::optional<std::string>& environment) {
  const auto check = [](const std::string& text, const std::string& name) {
    if (const auto bytes = bytesPerSecond(text)) return *bytes;
    throw SettingError(name + " takes bytes per second, such as 500K or 2M, not \"" + text + "\"");
  };
  // An option that is given is always checked, so a bad one throws even when the environment holds
  // a usable rate.
  if (option) return check(*option, "--limit-rate");
  if (environment && !environment->empty()) return check(*environment, "QUILL_LIMIT_RATE");
  return 0;
}

}  // namespace quill
