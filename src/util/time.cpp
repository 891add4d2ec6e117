/*
 * Reads the system clock and converts instants to and from RFC 3339 text. Formatting splits an
 * instant into its day and the time since midnight; parsing checks each field at its fixed
 * position, then reads an optional fraction and a required zone, and subtracts the zone's offset
 * to reach UTC.
 */
#include "util/time.h"

#include <fmt/format.h>

namespace quarn {

using namespace std::chrono;

UtcTime utc_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

int64_t unix_millis_now() { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); }

std::string format_rfc3339(UtcTime t) {
  // floor, not truncation, so instants before 1970 still fall on their own day and the time since
  // midnight is never negative.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto since_midnight = t - day;
  auto h = duration_cast<hours>(since_midnight);
  auto m = duration_cast<minutes>(since_midnight - h);
  auto s = duration_cast<seconds>(since_midnight - h - m);
  int64_t nanos = (since_midnight - h - m - s).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), h.count(), m.count(), s.count());
  if (nanos != 0) {
    // For example, 123000000 ns gives ".123", 1500000 ns gives ".001500", and 1500 ns needs all
    // nine digits.
    if (nanos % 1000000 == 0)
      out += fmt::format(".{:03}", nanos / 1000000);
    else if (nanos % 1000 == 0)
      out += fmt::format(".{:06}", nanos / 1000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  out += 'Z';
  return out;
}

namespace {

// Exactly `n` ASCII digits, with no sign; fails when the text ends first.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  int Y, M, D, h, m, sec;
  // The size check comes before `s[4]` and the later fixed indexes are read.
  if (!digits(s, 0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' || !digits(s, 8, 2, D))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  year_month_day ymd{year{Y}, month{unsigned(M)}, day{unsigned(D)}};
  // 60 seconds is accepted for a leap second; ymd.ok() refuses dates such as February 30.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit counts 1e8 ns; from the tenth digit on, scale is 0, so extra digits
    // are read but add nothing.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // A zone, "Z" or an offset, is required.
  if (pos >= s.size()) return std::nullopt;
  int64_t offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // "-05:30" gives -330 minutes.
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second is read as the last second of its minute.
  if (sec == 60) sec = 59;
  UtcTime t = sys_days{ymd} + hours{h} + minutes{m} + seconds{sec} + nanoseconds{nanos};
  // For example, 12:00 at "+02:00" becomes 10:00 UTC.
  return t - minutes{offset_minutes};
}

}  // namespace quarn
