#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quill {

// The download rate limit in bytes per second from `--limit-rate`, else from
// QUILL_LIMIT_RATE (an empty value counts as unset); 0 when neither is set. A number may
// end in K (× 1024) or M (× 1024²). Throws SettingError naming the setting for
// anything else, 0 included.
std::int64_t rateLimitFrom(const std::optional<std::string>& option, const std::optional<std::string>& environment);

}  // namespace quill
