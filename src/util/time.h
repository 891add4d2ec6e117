#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// A UTC instant with nanosecond precision.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();

// RFC 3339 with the suffix "Z"; the fraction only when not zero: 3, 6 or 9 digits, the fewest
// that hold it exactly.
std::string format_rfc3339(UtcTime t);

// Any RFC 3339 date-time ("Z" or a numeric offset, "T" or "t" or " " between date and time),
// converted to UTC. Nothing when the text is not RFC 3339.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch.
int64_t unix_millis_now();

}  // namespace quarn
