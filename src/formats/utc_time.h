#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// A moment as the manifest writes it: UTC to the second, in exactly one form,
// "YYYY-MM-DDTHH:MM:SSZ" (years 0001 to 9999), so that a time read back and written
// again is the same text. Moments are seconds since 1970-01-01T00:00:00Z.

// The moment `text` names; nothing for any other text (another form, a day that does
// not exist such as 2027-02-29, a leap second).
std::optional<std::int64_t> parseUtcTime(std::string_view text);

// The text of `seconds`; moments outside the years 0001 to 9999 are held at those ends.
std::string utcTimeText(std::int64_t seconds);

// A clock's reading as such a moment.
std::int64_t secondsOf(std::chrono::system_clock::time_point when);

// Whether a manifest expiring at `expires` has expired by `now`: from its very second on.
inline bool hasExpired(std::int64_t expires, std::int64_t now) { return expires <= now; }

}  // namespace quill
