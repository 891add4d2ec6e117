/*
 * Parses version text into a SemanticVersion and orders two versions. Parsing drops build metadata
 * after the first '+' once each of its identifiers is checked, takes the pre-release after the
 * first remaining '-', and then demands exactly three numeric core parts. Ordering compares the
 * three numbers, then release against pre-release, then pre-release identifiers one by one through
 * compare_identifiers.
 */
#include "shell/update/version.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quarn {

namespace {

bool is_digits(std::string_view s) {
  // Characters pass through unsigned char so that bytes above 127 do not reach isdigit as negative
  // values; an empty string is not digits.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<uint64_t> number(std::string_view s) {
  // "0" is accepted but "01" is not; a value above 2^64-1 makes from_chars report out of range and
  // gives nothing.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Always yields at least one part and keeps empty parts: "1..2" gives "1", "", "2", and "" gives
// one empty part, which callers then reject as neither digits nor an identifier.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  bool a_numeric = is_digits(a), b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Both are free of leading zeros, so the longer is the larger.
    if (auto by_length = a.size() <=> b.size(); by_length != 0) return by_length;
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one: "1" comes before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Byte order, so "Beta" comes before "alpha" because uppercase letters sort first.
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // The '+' is handled first, so a dash inside build metadata, as in "1.0.0+build-5", is not taken
  // for a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1)))
      if (!is_identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    // A trailing dash, as in "1.0.0-", is rejected.
    if (pre.empty()) return std::nullopt;
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  SemanticVersion v;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : split_dots(pre)) {
      if (!is_identifier(part)) return std::nullopt;
      if (is_digits(part) && !number(part)) return std::nullopt;  // a leading zero, or beyond 64 bits
      v.pre_release.emplace_back(part);
    }
  }
  return v;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < n; ++i)
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // Every shared identifier is equal, so the shorter list comes first: "alpha" before "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace quarn
